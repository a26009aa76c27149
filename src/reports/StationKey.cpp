/*
 * Keeps the station's signing key and certificate and signs with them. load reads both from the
 * work folder, but only when the key file is a regular file of the effective user that others
 * cannot read. loadOrMake makes a self-signed P-256 pair when neither file exists, and
 * importPkcs12 takes a key, certificate and chain from a PKCS#12 file. Each of the three first
 * clears the held objects, and any failure clears them again through fail, so ready() is true only
 * after one of them succeeded. signCms and signJws then sign with the held key, and the base64
 * helpers encode and decode the bytes that travel with the signatures.
 */
#include "reports/StationKey.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/Text.h"
#include "base/WholeFile.h"

namespace mx40d {

namespace {

// Lets a memory or file BIO be released on every return path, including the early failure returns
// below.
struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Reports the earliest queued OpenSSL error and empties the queue, so a later message does not
// pick up a stale reason.
std::string opensslError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "no reason given";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// Copies what was written into a memory BIO; empty when nothing was written or the BIO is null.
std::string bioText(BIO* b) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// Writes the key file: made readable by its owner only before a byte of the key is in it,
// then put under its name whole.
bool writeKeyFile(const std::filesystem::path& path, const std::string& pem, std::string& why) {
    // The key is written under a side name and renamed at the end, so the final name never holds a
    // half-written key.
    const std::filesystem::path part = path.string() + ".part";
    ::unlink(part.c_str());
    // O_EXCL makes open fail if anything is at the side name, including a link, so a stale file is
    // unlinked just before it.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // fchmod sets 0600 whatever the umask left; a short write counts as failure, and fsync puts
    // the bytes on disk before the rename makes them visible.
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) &&
              ::fsync(fd) == 0;
    if (!ok) why = std::strerror(errno);
    // close is still called after an earlier failure, and its own failure also counts.
    ok = ::close(fd) == 0 && ok;
    // rename within one folder replaces any existing key file in a single step.
    if (ok && ::rename(part.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    // A failed attempt leaves no side file behind.
    if (!ok) ::unlink(part.c_str());
    return ok;
}

// Base64 by OpenSSL's encoder, without line breaks.
std::string encode64(std::string_view bytes) {
    // Four characters for every started group of three bytes, plus one for the terminating NUL the
    // encoder writes: 5 bytes give 4*2+1 = 9, and n comes back as 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

namespace stationkey {

std::string fingerprintOf(X509* certificate) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Empty for a null certificate or a failed digest; otherwise 32 bytes give 32 hex pairs and 31
    // colons.
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), md, &n) != 1) return {};
    std::string out;
    for (unsigned int i = 0; i < n; ++i)
        out += cformat(i ? ":%02X" : "%02X", md[i]);
    return out;
}

std::string subjectOf(X509* certificate) {
    if (certificate == nullptr) return {};
    Bio b(BIO_new(BIO_s_mem()));
    // RFC 2253 order without escaping bytes that have the top bit set, so non-ASCII names are
    // printed rather than escaped.
    X509_NAME_print_ex(b.get(), X509_get_subject_name(certificate), 0,
                       XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return bioText(b.get());
}

std::string base64(std::string_view bytes) {
    return encode64(bytes);
}

// Strips the padding and swaps the two alphabet characters that differ between standard and
// URL-safe base64.
std::string base64url(std::string_view bytes) {
    std::string s = encode64(bytes);
    while (!s.empty() && s.back() == '=')
        s.pop_back();
    for (char& c : s)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s;
}

// The length and alphabet are checked first because the decoder alone accepts more; '=' is allowed
// anywhere here.
std::optional<std::string> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    for (const char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return std::nullopt;
    // Every four characters decode to at most three bytes: 8 characters give a 7-byte buffer and n
    // = 6.
    std::string out(text.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(n);
    // The decoder counts the padding as zero bytes.
    if (!text.empty() && text.back() == '=') --size;
    // With two trailing '=' both checks hit, so an 8-character text ending in "==" yields 4 bytes.
    if (text.size() > 1 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

std::optional<std::string> fromBase64url(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        // Characters of the standard alphabet and padding are refused, so only URL-safe text gets
        // through.
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    // A remainder of one character cannot encode a whole byte; remainders of 2 or 3 are padded, so
    // 6 characters become 8.
    if (s.size() % 4 == 1) return std::nullopt;
    while (s.size() % 4 != 0)
        s += '=';
    return fromBase64(s);
}

}  // namespace stationkey

StationKey::~StationKey() {
    clear();
}

// Frees the key, the certificate and every chain certificate this object owns, then nulls the
// pointers so ready() turns false.
void StationKey::clear() {
    EVP_PKEY_free(key_);
    X509_free(certificate_);
    for (X509* x : chain_)
        X509_free(x);
    chain_.clear();
    key_ = nullptr;
    certificate_ = nullptr;
}

// Each chain certificate is encoded on its own; one that fails to encode is left out rather than
// failing the call.
std::vector<std::string> StationKey::chainDer() const {
    std::vector<std::string> out;
    for (X509* x : chain_) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(x, &der);
        if (n > 0) out.emplace_back(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
        OPENSSL_free(der);
    }
    return out;
}

// Drops every held object before recording the reason, so a failed call never leaves a half-loaded
// pair in use.
bool StationKey::fail(std::string why) {
    clear();
    error_ = std::move(why);
    return false;
}

bool StationKey::load(const std::filesystem::path& workFolder) {
    clear();
    error_.clear();
    const std::filesystem::path keyPath = workFolder / stationkey::kKeyFile;
    const std::filesystem::path certPath = workFolder / stationkey::kCertificateFile;
    // Opened once, not followed through a link, and judged by what was opened.
    const int fd = ::open(keyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(std::string("the station key ") + stationkey::kKeyFile +
                    " cannot be read: " + std::strerror(errno));
    struct stat st {};
    // fstat on the opened descriptor judges the same file that is read next, not whatever the name
    // points to later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(std::string("the station key ") + stationkey::kKeyFile + " is not a file");
    }
    // Any group or other permission bit refuses the key; the message shows the full mode, for
    // example 0644.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        return fail(
            cformat("the station key %s can be read by others (mode %04o): it is not "
                    "used until it is readable by its owner only (chmod 600 %s)",
                    stationkey::kKeyFile, static_cast<unsigned>(st.st_mode & 07777),
                    keyPath.string().c_str()));
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return fail(std::string("the station key ") + stationkey::kKeyFile +
                    " belongs to another user: it is not used");
    }
    // BIO_CLOSE hands the descriptor to the BIO, which closes it when kb is released.
    Bio kb(BIO_new_fd(fd, BIO_CLOSE));
    if (kb) key_ = PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr);
    if (key_ == nullptr)
        return fail(std::string("the station key ") + stationkey::kKeyFile +
                    " is damaged: " + opensslError());
    Bio cb(BIO_new_file(certPath.c_str(), "rb"));
    if (cb) certificate_ = PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr);
    if (certificate_ == nullptr)
        return fail(std::string("the station certificate ") + stationkey::kCertificateFile +
                    " cannot be read: " + opensslError());
    // Every certificate after the first in the certificate file becomes the chain; the loop ends
    // at the first failed read.
    while (X509* more = PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr))
        chain_.push_back(more);
    // The failed read that ends the loop leaves an error queued, which is cleared here so it
    // cannot appear in a later message.
    ERR_clear_error();
    if (X509_check_private_key(certificate_, key_) != 1)
        return fail(std::string("the station certificate ") + stationkey::kCertificateFile +
                    " is not the station key's");
    return true;
}

bool StationKey::loadOrMake(const std::filesystem::path& workFolder,
                            const std::string& organisation, const std::string& station) {
    std::error_code ec;
    const bool haveKey = std::filesystem::exists(workFolder / stationkey::kKeyFile, ec);
    const bool haveCert = std::filesystem::exists(workFolder / stationkey::kCertificateFile, ec);
    // If only one of the two files exists, load is still chosen and fails on the missing one; no
    // new pair is made over a lone file.
    if (haveKey || haveCert) return load(workFolder);
    clear();
    error_.clear();
    key_ = EVP_EC_gen("P-256");
    if (key_ == nullptr) return fail("no station key can be made: " + opensslError());
    certificate_ = X509_new();
    unsigned char serial[16];
    BIGNUM* bn = nullptr;
    bool ok = certificate_ != nullptr && RAND_bytes(serial, sizeof serial) == 1;
    if (ok) {
        // Clearing the top bit keeps the serial a positive 16-byte integer, which needs no leading
        // zero byte in DER.
        serial[0] &= 0x7F;
        bn = BN_bin2bn(serial, sizeof serial, nullptr);
        // Version value 2 marks an X.509 v3 certificate, which the extensions below require.
        ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(certificate_)) &&
             X509_set_version(certificate_, 2) == 1;
    }
    BN_free(bn);
    // name stays null once ok is false; add then does nothing because ok is checked before the
    // call.
    X509_NAME* name = ok ? X509_get_subject_name(certificate_) : nullptr;
    const auto add = [&](const char* field, const std::string& value) {
        if (!value.empty())
            ok = ok && X509_NAME_add_entry_by_txt(
                           name, field, MBSTRING_UTF8,
                           reinterpret_cast<const unsigned char*>(latin1ToUtf8(value).c_str()), -1,
                           -1, 0) == 1;
    };
    if (ok) {
        add("O", organisation);
        add("L", station);
        add("CN", "MX40D station" + (station.empty() ? std::string() : " " + station));
        // Issuer equals subject because the certificate is self-signed; 3653 days are ten years of
        // 365 days plus up to three leap days.
        ok = X509_set_issuer_name(certificate_, name) == 1 &&
             X509_gmtime_adj(X509_getm_notBefore(certificate_), 0) != nullptr &&
             X509_gmtime_adj(X509_getm_notAfter(certificate_), 60L * 60 * 24 * 3653) != nullptr &&
             X509_set_pubkey(certificate_, key_) == 1;
    }
    X509V3_CTX ctx;
    const auto extension = [&](int nid, const char* value) {
        // The certificate is given as both issuer and subject, so the subject key identifier
        // "hash" is taken from its own public key.
        X509V3_set_ctx(&ctx, certificate_, certificate_, nullptr, nullptr, 0);
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // The extension is freed right after being added, so the certificate holds its own copy.
        ok = ok && e != nullptr && X509_add_ext(certificate_, e, -1) == 1;
        X509_EXTENSION_free(e);
    };
    if (ok) {
        extension(NID_basic_constraints, "critical,CA:FALSE");
        extension(NID_key_usage, "critical,digitalSignature,nonRepudiation");
        extension(NID_subject_key_identifier, "hash");
        ok = ok && X509_sign(certificate_, key_, EVP_sha256()) > 0;
    }
    if (!ok) return fail("no station certificate can be made: " + opensslError());

    Bio kb(BIO_new(BIO_s_mem())), cb(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_PrivateKey(kb.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) ||
        !PEM_write_bio_X509(cb.get(), certificate_))
        return fail("the station key cannot be written: " + opensslError());
    std::string why;
    if (!writeKeyFile(workFolder / stationkey::kKeyFile, bioText(kb.get()), why))
        return fail(std::string("the station key ") + stationkey::kKeyFile +
                    " cannot be written: " + why);
    // If the certificate cannot be written the new key file is removed, so the next call makes a
    // fresh pair instead of load failing on a key alone.
    if (!writeWholeFile(workFolder / stationkey::kCertificateFile, bioText(cb.get()))) {
        std::filesystem::remove(workFolder / stationkey::kKeyFile, ec);
        return fail(std::string("the station certificate ") + stationkey::kCertificateFile +
                    " cannot be written");
    }
    return true;
}

bool StationKey::importPkcs12(const std::filesystem::path& file, const std::string& password,
                              const std::filesystem::path& workFolder) {
    clear();
    error_.clear();
    Bio in(BIO_new_file(file.c_str(), "rb"));
    PKCS12* p12 = in ? d2i_PKCS12_bio(in.get(), nullptr) : nullptr;
    if (p12 == nullptr) return fail(file.filename().string() + " is not a PKCS#12 file");
    STACK_OF(X509)* chain = nullptr;
    const bool parsed = PKCS12_parse(p12, password.c_str(), &key_, &certificate_, &chain) == 1;
    PKCS12_free(p12);
    // X509_up_ref gives chain_ its own reference, since sk_X509_pop_free then drops the references
    // the parsed stack held.
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
        X509* x = sk_X509_value(chain, i);
        X509_up_ref(x);
        chain_.push_back(x);
    }
    sk_X509_pop_free(chain, X509_free);
    if (!parsed || key_ == nullptr || certificate_ == nullptr)
        return fail(file.filename().string() +
                    ": no key and certificate in it, or the password is wrong");
    // Only keys that signJws can use are accepted; any other key fails here, before either file is
    // replaced.
    if (jwsAlgorithm().empty())
        return fail(file.filename().string() +
                    ": its key is neither ECDSA P-256 nor RSA, which the certificates use");
    Bio kb(BIO_new(BIO_s_mem())), cb(BIO_new(BIO_s_mem()));
    bool pem = PEM_write_bio_PrivateKey(kb.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) &&
               PEM_write_bio_X509(cb.get(), certificate_);
    // The chain is appended after the certificate in the same file, which is the order load reads
    // it back in.
    for (X509* x : chain_)
        pem = pem && PEM_write_bio_X509(cb.get(), x);
    if (!pem) return fail("the station key cannot be written: " + opensslError());
    std::string why;
    // The certificate first: a key never stands beside another key's certificate for long,
    // and load() refuses a pair that does not belong together.
    if (!writeWholeFile(workFolder / stationkey::kCertificateFile, bioText(cb.get())))
        return fail(std::string("the station certificate ") + stationkey::kCertificateFile +
                    " cannot be written");
    if (!writeKeyFile(workFolder / stationkey::kKeyFile, bioText(kb.get()), why))
        return fail(std::string("the station key ") + stationkey::kKeyFile +
                    " cannot be written: " + why);
    return true;
}

std::string StationKey::subject() const {
    return stationkey::subjectOf(certificate_);
}

std::string StationKey::fingerprint() const {
    return stationkey::fingerprintOf(certificate_);
}

std::string StationKey::certificateDer() const {
    if (certificate_ == nullptr) return {};
    unsigned char* der = nullptr;
    const int n = i2d_X509(certificate_, &der);
    if (n <= 0) return {};
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
}

std::optional<std::string> StationKey::signCms(std::string_view data) {
    if (!ready()) return std::nullopt;
    Bio in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    // The stack only borrows chain_'s certificates, so sk_X509_free releases the stack but not the
    // certificates.
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (X509* x : chain_)
        sk_X509_push(chain, x);
    // CMS_DETACHED leaves the data out of the signature, and CMS_BINARY signs the bytes exactly as
    // given, without text conversion.
    CMS_ContentInfo* cms = CMS_sign(certificate_, key_, chain, in.get(), CMS_DETACHED | CMS_BINARY);
    sk_X509_free(chain);
    if (cms == nullptr) {
        error_ = "the signature cannot be made: " + opensslError();
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &der);
    CMS_ContentInfo_free(cms);
    if (n <= 0) {
        error_ = "the signature cannot be made: " + opensslError();
        return std::nullopt;
    }
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
}

std::string StationKey::jwsAlgorithm() const {
    if (key_ == nullptr) return {};
    if (EVP_PKEY_is_a(key_, "RSA")) return "RS256";
    if (EVP_PKEY_is_a(key_, "EC")) {
        char group[64] = {};
        std::size_t len = 0;
        // prime256v1 is OpenSSL's group name for P-256; any other curve gives an empty result.
        if (EVP_PKEY_get_utf8_string_param(key_, "group", group, sizeof group, &len) == 1 &&
            std::string(group) == "prime256v1")
            return "ES256";
    }
    return {};
}

std::optional<std::string> StationKey::signJws(std::string_view input) {
    const std::string alg = jwsAlgorithm();
    if (alg.empty()) {
        error_ = "the station key cannot make a JWS signature";
        return std::nullopt;
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::size_t n = 0;
    std::string sig;
    // The first EVP_DigestSign call, with a null buffer, only reports the largest size a signature
    // can take.
    bool ok = md != nullptr && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
              EVP_DigestSign(md, nullptr, &n, reinterpret_cast<const unsigned char*>(input.data()),
                             input.size()) == 1;
    if (ok) {
        sig.resize(n);
        ok =
            EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                           reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
        // The second call sets n to the actual length, since a DER ECDSA signature can be shorter
        // than that largest size.
        sig.resize(n);
    }
    EVP_MD_CTX_free(md);
    if (!ok) {
        error_ = "the signature cannot be made: " + opensslError();
        return std::nullopt;
    }
    if (alg == "RS256") return sig;
    // ECDSA: from DER to R and S of 32 bytes each.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
    ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    if (es == nullptr) {
        error_ = "the signature cannot be made: " + opensslError();
        return std::nullopt;
    }
    std::string raw(64, '\0');
    // BN_bn2binpad left-pads R and S with zeros to 32 bytes each; a value that does not fit
    // returns -1, and no signature is given.
    const bool put = BN_bn2binpad(ECDSA_SIG_get0_r(es),
                                  reinterpret_cast<unsigned char*>(raw.data()), 32) == 32 &&
                     BN_bn2binpad(ECDSA_SIG_get0_s(es),
                                  reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) == 32;
    ECDSA_SIG_free(es);
    if (!put) return std::nullopt;
    return raw;
}

}  // namespace mx40d
