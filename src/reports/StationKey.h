#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The station's signing key and its X.509 certificate, in the work folder: made at first use
// (ECDSA P-256, self-signed, the organisation and the station in its subject) or imported from
// the organisation's own PKCS#12 (its chain kept after the certificate in the certificate
// file). The key file is readable by its owner only; a key file others can read, or one that
// is a link, is refused, and the key is never written anywhere else.
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace mx40d {

namespace stationkey {
inline constexpr const char* kKeyFile = "ORVANE_MX40D.KEY";
inline constexpr const char* kCertificateFile = "ORVANE_MX40D.CRT";
// A certificate's SHA-256 fingerprint, as pairs of hex digits joined by colons.
std::string fingerprintOf(X509* certificate);
// A certificate's subject, one line.
std::string subjectOf(X509* certificate);
// Base64 (standard alphabet, padded) and the URL-safe form JWS uses (no padding).
std::string base64(std::string_view bytes);
std::string base64url(std::string_view bytes);
std::optional<std::string> fromBase64(std::string_view text);
std::optional<std::string> fromBase64url(std::string_view text);
}  // namespace stationkey

class StationKey {
  public:
    StationKey() = default;
    ~StationKey();
    StationKey(const StationKey&) = delete;
    StationKey& operator=(const StationKey&) = delete;

    // Loads the key and certificate in `workFolder`; false (error() says why) when they are
    // missing, damaged, do not belong together, or the key file can be read by others.
    bool load(const std::filesystem::path& workFolder);
    // Loads them, or makes them when neither file exists: a new key and a certificate for ten
    // years whose subject names `organisation` and `station` (either may be empty).
    bool loadOrMake(const std::filesystem::path& workFolder, const std::string& organisation,
                    const std::string& station);
    // Takes the key and certificate of a PKCS#12 file (its password given) as the station's,
    // replacing those in `workFolder`.
    bool importPkcs12(const std::filesystem::path& file, const std::string& password,
                      const std::filesystem::path& workFolder);

    bool ready() const { return key_ != nullptr && certificate_ != nullptr; }
    const std::string& error() const { return error_; }
    std::string subject() const;
    std::string fingerprint() const;
    std::string certificateDer() const;
    // The certificates between the station's and its issuer's root, as the PKCS#12 brought
    // them (none for a self-signed one); carried in every signed file.
    std::vector<std::string> chainDer() const;

    // A detached CMS signature (DER) of `data`, with the certificate in it.
    std::optional<std::string> signCms(std::string_view data);
    // The JWS algorithm of the key: "ES256" (P-256) or "RS256" (RSA); empty for another key.
    std::string jwsAlgorithm() const;
    // The JWS signature of `input` as RFC 7515 has it (for ES256 the raw R and S).
    std::optional<std::string> signJws(std::string_view input);

  private:
    bool fail(std::string why);
    void clear();

    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
    std::vector<X509*> chain_;
    std::string error_;
};

}  // namespace mx40d
