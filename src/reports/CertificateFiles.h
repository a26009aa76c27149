#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/Certificate.h"

// A certificate as the files anyone can check: a PDF carrying a CMS signature over its byte
// ranges (the kind PDF readers check), and a JSON document signed as a JWS (RFC 7515, the
// flattened JSON serialization) whose protected header carries the station's certificate.
// Both are signed with the station's key, and both print its certificate's fingerprint.
namespace mx40d {

class StationKey;

namespace certfiles {
// Room for the signature in the PDF (bytes of DER; written as twice as many hex digits).
inline constexpr std::size_t kSignatureRoom = 8192;
}  // namespace certfiles

// The PDF, signed; none when the key cannot sign (error says why: nothing unsigned is made).
std::optional<std::string> certificatePdf(const Certificate& c, StationKey& key,
                                          const LocalTime& made, std::string& error);
// The certificate's content as JSON (UTF-8), and that content signed as a JWS.
std::string certificateJson(const Certificate& c);
std::optional<std::string> certificateJws(const Certificate& c, StationKey& key,
                                          std::string& error);

// Writes `<stem>.pdf` and `<stem>.json` into `folder`, each whole: both or neither.
bool writeCertificateFiles(const Certificate& c, StationKey& key, const LocalTime& made,
                           const std::filesystem::path& folder, std::string& error);

// What a check of a signed file found.
struct SignedFileCheck {
    enum class Verdict {
        Intact,     // the signature holds over the whole file
        Changed,    // it does not: the file changed since it was signed
        NotSigned,  // not a file of this kind, or no signature in it
    };
    Verdict verdict = Verdict::NotSigned;
    std::string why;                    // for Changed and NotSigned
    std::string signer;                 // the signer's certificate: subject
    std::string fingerprint;            // and SHA-256 fingerprint
    std::string signerDer;              // and the certificate itself
    std::vector<std::string> chainDer;  // the other certificates the file carries
    std::string payload;                // a JWS's content
};
SignedFileCheck checkSignedPdf(std::string_view file);
SignedFileCheck checkSignedJson(std::string_view file);
// Whether the signer's certificate is one the trust file holds (PEM or DER: a station's
// certificate), or is issued under one of them (the organisation's CA or intermediate
// certificates) through the certificates the file carries, and is one for signing documents
// (not a CA's, not one for servers only).
bool signerTrusted(const SignedFileCheck& check, std::string_view trustFile, std::string& why);

}  // namespace mx40d
