// Certificates of sanitization, of copy and of a lot, checked as an auditor who does not trust
// the station would check them: with the PDF tools, an independent JOSE library, and
// mx40d-verify, the signature holding over the file as made and failing for one changed byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "base/MachineFiles.h"
#include "base/Text.h"
#include "protocol/Jobs.h"
#include "reports/Certificate.h"
#include "reports/CertificateFiles.h"
#include "reports/StationKey.h"
#include "shell/MachineHub.h"
#include "store/MachineRegistry.h"
#include "support/Fixtures.h"
#include "support/LogFixtures.h"

using namespace mx40d;
using namespace mx40d::testing;
namespace fs = std::filesystem;

namespace {

LogRecord drive(std::uint8_t kind, std::uint8_t group, std::uint16_t port, std::uint8_t job,
                std::uint8_t result, const std::string& serial, LogDate date) {
    LogRecord r = logRecord(kind, group, port, date, result);
    r.setJobCode(job);
    r.setSerialNo(serial);
    r.setModel("WDC WD10EZEX");
    r.setSpendMiniSecond(3723000);
    return r;
}

std::string withoutBlanks(std::string s) {
    s.erase(
        std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
        s.end());
    return s;
}

// The readers these tests check with; scripts/install-deps.sh installs them all.
constexpr const char* kInstall =
    "poppler-utils, qpdf, openssl or python3-jwcrypto missing: run scripts/install-deps.sh";

// The system's own Python, where the Debian JOSE library lives.
constexpr const char* kPython = "/usr/bin/python3";

// Verifies a JSON certificate with the JOSE library and the certificate it carries; prints
// the certificate's id. With `spoil`, one field of the content is changed first.
std::string joseVerify(const fs::path& file, bool spoil, bool* ok) {
    const std::string script =
        "import base64, json, sys\n"
        "from jwcrypto import jwk, jws\n"
        "from cryptography import x509\n"
        "from cryptography.hazmat.primitives import serialization\n"
        "doc = json.load(open(sys.argv[1]))\n"
        "pad = lambda s: s + '=' * (-len(s) % 4)\n"
        "header = json.loads(base64.urlsafe_b64decode(pad(doc['protected'])))\n"
        "cert = x509.load_der_x509_certificate(base64.b64decode(header['x5c'][0]))\n"
        "key = jwk.JWK.from_pem(cert.public_key().public_bytes(\n"
        "    serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))\n"
        "if sys.argv[2] == 'spoil':\n"
        "    content = json.loads(base64.urlsafe_b64decode(pad(doc['payload'])))\n"
        "    content['id'] = content['id'] + 'X'\n"
        "    doc['payload'] = base64.urlsafe_b64encode(json.dumps(content).encode()).decode()"
        ".rstrip('=')\n"
        "token = jws.JWS()\n"
        "token.deserialize(json.dumps(doc))\n"
        "token.verify(key)\n"
        "print(header['alg'], json.loads(token.payload)['id'])\n";
    const fs::path py = file.string() + ".py";
    writeFile(py, script);
    return runCommand(std::string(kPython) + " " + py.string() + " " + file.string() +
                          (spoil ? " spoil" : " keep") + " 2>&1",
                      ok);
}

class Certificates : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(work());
        ASSERT_TRUE(key.loadOrMake(work(), "Acme Recycling", "Hall 3")) << key.error();
        context.station = {
            "Acme Recycling", "Hall 3, Dock Road", {"Bob", "Shift lead", "b@x"}, "", ""};
        context.duty.entries = {{20261201080000, {"Ann", "Operator", "ann@acme"}},
                                {20261201140000, {"Bob", "Shift lead", "bob@acme"}}};
        context.monitorVersion = "1.03.5";
        context.signer = key.subject();
        context.fingerprint = key.fingerprint();
        context.made = LocalTime{2026, 12, 13, 9, 0, 0, 0, 60};
        eraser = {"ERA-1", kEraserKind, "Bench eraser", "ER-200", "v1.2.3"};
        duplicator = {"DUP-1", kDuplicatorKind, "Line 1", "MX-4000", "v2.0.1"};
        const LogDate morning{26, 12, 1, 10, 30, 0}, afternoon{26, 12, 1, 15, 45, 10};
        // A drive text of every awkward kind: a control byte, PDF and JSON syntax, Latin-1.
        erased = {drive(kEraserKind, 1, 1, kJobFullErase, 0, "WD-\x01(ok)\"\\\xE9", morning),
                  drive(kEraserKind, 2, 2, kJobDodEraseVerify, 0x31, "FAILED-1", afternoon),
                  drive(kEraserKind, 3, 3, kJobQuickErase, 0, "QUICK-1", afternoon),
                  drive(kEraserKind, 4, 4, kJobSecurityErase, 0, "SEC-1", afternoon)};
        copied = {drive(kDuplicatorKind, 7, 1, kJobCopyCompare, 0, "SOURCE-1", afternoon),
                  drive(kDuplicatorKind, 7, 2, kJobCopyCompare, 0, "TARGET-2", afternoon),
                  drive(kDuplicatorKind, 7, 3, kJobCopyCompare, 0x21, "TARGET-3", afternoon)};
    }
    fs::path work() const { return dir.root() / "work"; }
    fs::path out() const { return dir.root() / "out"; }
    Certificate make(const CertificateMachine& m, const std::vector<LogRecord>& records,
                     std::size_t place) {
        std::string why;
        std::optional<Certificate> c = driveCertificate(m, records, place, context, why);
        EXPECT_TRUE(c) << why;
        return c.value_or(Certificate{});
    }
    fs::path written(const Certificate& c, const char* ext) {
        fs::create_directories(out());
        std::string error;
        EXPECT_TRUE(writeCertificateFiles(c, key, context.made, out(), error)) << error;
        return out() / (c.fileStem() + ext);
    }
    std::string verify(const fs::path& file, int* code, const std::string& trust = {}) {
        return runCommand(std::string(MX40D_VERIFY_TOOL) +
                              (trust.empty() ? "" : " --trust '" + trust + "'") + " '" +
                              file.string() + "' 2>&1",
                          nullptr, code);
    }

    TempFolder dir;
    StationKey key;
    CertificateContext context;
    CertificateMachine eraser, duplicator;
    std::vector<LogRecord> erased, copied;
};

}  // namespace

// Every job the machines name has its method; the erases say how they sanitize, and nothing
// the job's name does not state is given.
TEST(JobMethods, EveryJobSaysWhatItCertifies) {
    for (const JobEntry& j : kJobTable)
        EXPECT_NE(jobMethod(j.code), nullptr) << j.code;
    struct Case {
        int code;
        Certifies certifies;
        SanitizationMethod method;
        const char* passes;
    };
    using C = Certifies;
    using M = SanitizationMethod;
    const Case cases[] = {
        {kJobIdle, C::Nothing, M::None, ""},
        {kJobCopy, C::Copy, M::None, ""},
        {kJobCompare, C::Copy, M::None, ""},
        {kJobCopyCompare, C::Copy, M::None, ""},
        {kJobScan, C::Nothing, M::None, ""},
        {kJobQuickErase, C::NotSanitization, M::None, kNotStated},
        {kJobFullErase, C::Sanitization, M::Clear, kNotStated},
        {kJobDodErase, C::Sanitization, M::Clear, "3"},
        {kJobDodEraseVerify, C::Sanitization, M::Clear, "3"},
        {kJobErase7Pass, C::Sanitization, M::Clear, "7"},
        {kJobSecurityErase, C::Sanitization, M::Purge, ""},
        {kJobVerifyQuickErase, C::NotSanitization, M::None, ""},
        {kJobVerifyFullErase, C::NotSanitization, M::None, ""},
        {kJobVerifyDodErase, C::NotSanitization, M::None, ""},
        {kJobVerifyDodEraseVerify, C::NotSanitization, M::None, ""},
        {kJobVerifyErase7Pass, C::NotSanitization, M::None, ""},
        {kJobSecurityErase2, C::Sanitization, M::Purge, ""},
        {kJobCopy2, C::Copy, M::None, ""},
        {kJobGetId, C::Nothing, M::None, ""},
        {kJobBmb21Erase, C::Sanitization, M::Clear, "7"},
        {kJobHmgErase, C::Sanitization, M::Clear, "3"},
        {kJobHmgErase2, C::Sanitization, M::Clear, "3"},
        {kJobVsitrErase, C::Sanitization, M::Clear, "7"},
        {kJobCustomErase, C::Sanitization, M::Clear, kNotStated},
        {kJobEnhancedSecurityErase, C::Sanitization, M::Purge, ""},
        {kJobCustomNamed, C::Nothing, M::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const JobMethod* m = jobMethod(c.code);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->certifies, c.certifies);
        EXPECT_EQ(m->method, c.method);
        EXPECT_STREQ(m->passes, c.passes);
        // The patterns the overwrites write are stated nowhere the machines tell.
        if (m->certifies == C::Sanitization && m->method == M::Clear) {
            EXPECT_STREQ(m->pattern, kNotStated);
        }
    }
    EXPECT_EQ(jobMethod(17), nullptr);
}

// A drive certificate holds every field an audit asks for, readable by pdftotext; the PDF
// passes qpdf's check; its signature is valid to pdfsig and to mx40d-verify, and one changed
// byte makes both say so.
TEST_F(Certificates, ADriveCertificateIsReadableAndItsSignatureHolds) {
    ASSERT_TRUE(haveTool("pdftotext") && haveTool("pdfsig") && haveTool("qpdf")) << kInstall;
    const Certificate c = make(eraser, erased, 0);
    EXPECT_EQ(c.title, "Certificate of Sanitization");
    const fs::path pdf = written(c, ".pdf");
    bool ok = false;
    const std::string check = runCommand("qpdf --check '" + pdf.string() + "' 2>&1", &ok);
    EXPECT_TRUE(ok) << check;

    const std::string text = runCommand("pdftotext -layout '" + pdf.string() + "' - 2>&1", &ok);
    ASSERT_TRUE(ok) << text;
    const std::string flat = withoutBlanks(text);
    for (const CertificateSection& s : c.sections)
        for (const CertificateField& f : s.fields) {
            SCOPED_TRACE(f.label);
            EXPECT_NE(flat.find(withoutBlanks(latin1ToUtf8(f.label + ":"))), std::string::npos);
            EXPECT_NE(flat.find(withoutBlanks(latin1ToUtf8(f.value.value_or(kNotRecorded)))),
                      std::string::npos);
        }
    // The person on duty when the job ended, not the one on duty now.
    EXPECT_NE(text.find("Ann"), std::string::npos);
    EXPECT_NE(text.find("Clear"), std::string::npos);
    // The serial's bytes, escaped where they cannot be shown.
    EXPECT_NE(text.find("WD-\\x01(ok)\"\\\\\xC3\xA9"), std::string::npos) << text;
    EXPECT_NE(flat.find("ER-200v1.2.3(machineIDERA-1),MX40Dmonitor1.03.5"), std::string::npos);

    const std::string valid = runCommand("pdfsig '" + pdf.string() + "' 2>&1");
    EXPECT_NE(valid.find("Signature Validation: Signature is Valid."), std::string::npos) << valid;
    EXPECT_NE(valid.find("Total document signed"), std::string::npos) << valid;
    int code = -1;
    std::string said = verify(pdf, &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("intact, signed by"), std::string::npos) << said;
    EXPECT_NE(said.find(key.fingerprint()), std::string::npos) << said;

    // One byte of the signed text changed: "PASS" made "PAST".
    std::string bytes = readFile(pdf);
    const std::size_t at = bytes.find("(PASS)");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 4] = 'T';
    const fs::path changed = out() / "changed.pdf";
    writeFile(changed, bytes);
    const std::string mismatch = runCommand("pdfsig '" + changed.string() + "' 2>&1");
    EXPECT_NE(mismatch.find("Signature Validation: Digest Mismatch."), std::string::npos)
        << mismatch;
    said = verify(changed, &code);
    EXPECT_EQ(code, 1) << said;
    EXPECT_NE(said.find("CHANGED"), std::string::npos) << said;
    // Bytes added after the signed ones.
    writeFile(changed, readFile(pdf) + "% more\n");
    said = verify(changed, &code);
    EXPECT_EQ(code, 1) << said;
}

// The JSON certificate is a JWS an independent JOSE library verifies with the certificate it
// carries; a changed field fails, with the library and with mx40d-verify.
TEST_F(Certificates, TheJsonCertificateIsAJwsAnyoneCanCheck) {
    bool ok = false;
    runCommand(std::string(kPython) + " -c 'import jwcrypto' 2>&1", &ok);
    ASSERT_TRUE(ok) << kInstall;
    const Certificate c = make(eraser, erased, 3);
    const fs::path json = written(c, ".json");
    std::string said = joseVerify(json, false, &ok);
    EXPECT_TRUE(ok) << said;
    EXPECT_EQ(said, "ES256 ERA-1-3\n");
    said = joseVerify(json, true, &ok);
    EXPECT_FALSE(ok) << said;
    EXPECT_NE(said.find("InvalidJWSSignature"), std::string::npos) << said;
    int code = -1;
    said = verify(json, &code);
    EXPECT_EQ(code, 0) << said;
    // The content, read back by Python's own JSON reader: the purge of the drive's own erase.
    const std::string content = runCommand(
        std::string(kPython) +
            " -c \"import base64, json, sys; d = json.load(open(sys.argv[1])); "
            "c = json.loads(base64.urlsafe_b64decode(d['payload'] + '=' * (-len(d['payload']) "
            "% 4))); s = {x['key']: {f['key']: f['value'] for f in x['fields']} for x in "
            "c['sections']}; print(s['sanitization']['method'], s['media']['manufacturer'], "
            "c['notRecorded'])\" " +
            json.string(),
        &ok);
    EXPECT_TRUE(ok) << content;
    EXPECT_EQ(content, "Purge None ['Manufacturer', 'Media type', 'Destination']\n");
    std::string bytes = readFile(json);
    const std::size_t at = bytes.find("\"payload\": \"") + 20;
    bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
    writeFile(json, bytes);
    said = verify(json, &code);
    EXPECT_EQ(code, 1) << said;
}

// A failed erase, an erase of part of a drive and a job that certifies nothing give no
// certificate of sanitization; the lot lists every drive, the failed ones as failed.
TEST_F(Certificates, FailedJobsAreNeverCertifiedAndTheLotListsThem) {
    struct Case {
        std::size_t place;
        const char* why;
    };
    for (const Case& c : {Case{1, "job failed (FAIL (49)): no certificate of sanitization"},
                          Case{2, "does not sanitize a whole drive"}}) {
        std::string why;
        EXPECT_FALSE(driveCertificate(eraser, erased, c.place, context, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // A copy job: the source and each target, whichever drive is asked for.
    const Certificate copy = make(duplicator, copied, 2);
    EXPECT_EQ(copy.title, "Certificate of Copy");
    EXPECT_EQ(copy.rows, (std::vector<std::vector<std::string>>{
                             {"2", "WDC WD10EZEX", "TARGET-2", "1.0", "466GB", "PASS"},
                             {"3", "WDC WD10EZEX", "TARGET-3", "1.0", "466GB", "FAIL (33)"}}));
    const std::string json = certificateJson(copy);
    EXPECT_NE(json.find("\"value\": \"SOURCE-1\""), std::string::npos);
    EXPECT_NE(json.find("\"value\": \"1 of 2 targets equal to the source\""), std::string::npos);

    const Certificate lot = lotCertificate({{eraser, erased}, {duplicator, copied}}, 20261201000000,
                                           20261201235959, "STATION", context);
    ASSERT_EQ(lot.rows.size(), 7u);
    EXPECT_EQ(lot.rows[0][6], "WD-\\x01(ok)\"\\\\\xE9");  // the morning's erase first
    const auto line = [&](const std::string& serial) {
        for (const auto& r : lot.rows)
            if (r[6] == serial) return r;
        return std::vector<std::string>{};
    };
    EXPECT_EQ(line("FAILED-1")[8], "FAIL");
    EXPECT_EQ(line("FAILED-1")[4], "Clear");
    EXPECT_EQ(line("QUICK-1")[4], "None");
    EXPECT_EQ(line("SOURCE-1")[4], "Source");
    EXPECT_EQ(line("FAILED-1")[9], "Bob");
    EXPECT_EQ(line("WD-\\x01(ok)\"\\\\\xE9")[9], "Ann");
    const std::string summary = certificateJson(lot);
    EXPECT_NE(summary.find("{\"key\": \"failed\", \"label\": \"Failed\", \"value\": \"2\"}"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("{\"key\": \"sanitized\", \"label\": \"Sanitized\", \"value\": \"2\"}"),
              std::string::npos);
}

// A station whose details were never given: the certificate says which fields are missing.
TEST_F(Certificates, AStationWithoutDetailsSaysWhatIsMissing) {
    context.station = {};
    context.duty = {};
    const Certificate c = make(eraser, erased, 0);
    EXPECT_EQ(c.notRecorded(),
              (std::vector<std::string>{"Name", "Title", "Organisation", "Location", "Contact",
                                        "Manufacturer", "Media type", "Destination"}));
    ASSERT_TRUE(haveTool("pdftotext")) << kInstall;
    const fs::path pdf = written(c, ".pdf");
    const std::string text = runCommand("pdftotext '" + pdf.string() + "' - 2>&1");
    EXPECT_NE(withoutBlanks(text).find(
                  "Notrecorded:Name,Title,Organisation,Location,Contact,Manufacturer,Mediatype,"
                  "Destination"),
              std::string::npos)
        << text;
}

// The key file is its owner's alone: made so, and refused when others can read it; a key
// that cannot be used yields no file at all, never an unsigned one.
TEST_F(Certificates, TheKeyIsItsOwnersAloneAndNothingIsMadeWithoutIt) {
    struct stat st {};
    ASSERT_EQ(::stat((work() / stationkey::kKeyFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Loaded again: the same key.
    StationKey again;
    ASSERT_TRUE(again.load(work())) << again.error();
    EXPECT_EQ(again.fingerprint(), key.fingerprint());
    EXPECT_EQ(again.jwsAlgorithm(), "ES256");
    fs::permissions(work() / stationkey::kKeyFile, fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
    StationKey shared;
    EXPECT_FALSE(shared.load(work()));
    EXPECT_NE(shared.error().find("can be read by others (mode 0644)"), std::string::npos)
        << shared.error();
    EXPECT_NE(shared.error().find("chmod 600"), std::string::npos);
    EXPECT_FALSE(shared.loadOrMake(work(), "Acme", "Hall 3"));  // never made anew over it
    std::string error;
    EXPECT_FALSE(
        writeCertificateFiles(make(eraser, erased, 0), shared, context.made, out(), error));
    EXPECT_NE(error.find("not ready"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(out()) && !fs::is_empty(out()));
    // A damaged key.
    fs::permissions(work() / stationkey::kKeyFile, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    writeFile(work() / stationkey::kKeyFile, "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    fs::permissions(work() / stationkey::kKeyFile, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    StationKey damaged;
    EXPECT_FALSE(damaged.load(work()));
    EXPECT_NE(damaged.error().find("is damaged"), std::string::npos) << damaged.error();
}

// The organisation's own key and certificate, imported from PKCS#12 (RSA here), sign as the
// station's: both kinds of certificate check, and the signer is the organisation's.
TEST_F(Certificates, AnImportedPkcs12Signs) {
    ASSERT_TRUE(haveTool("openssl") && haveTool("pdfsig")) << kInstall;
    const fs::path p12 = dir.root() / "org.p12";
    bool ok = false;
    const std::string made = runCommand(
        "cd '" + dir.root().string() +
            "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout org.key -out org.crt -days 30 "
            "-subj '/O=Acme Recycling/CN=Acme signing' 2>&1 && openssl pkcs12 -export -inkey "
            "org.key -in org.crt -out org.p12 -passout pass:s3cret 2>&1",
        &ok);
    ASSERT_TRUE(ok) << made;
    const fs::path other = dir.root() / "other";
    fs::create_directories(other);
    // Through the tool, the password on standard input.
    fs::create_directories(other / "DATABASE");
    const std::string import = std::string(MX40D_REPORT_TOOL) + " --database '" +
                               (other / "DATABASE").string() + "' --import-pkcs12 '" +
                               p12.string() + "' 2>&1";
    int code = -1;
    std::string said = runCommand("echo wrong | " + import, nullptr, &code);
    EXPECT_EQ(code, 9) << said;
    EXPECT_NE(said.find("password is wrong"), std::string::npos) << said;
    said = runCommand("echo s3cret | " + import, nullptr, &code);
    ASSERT_EQ(code, 0) << said;
    EXPECT_NE(said.find("signed by CN=Acme signing,O=Acme Recycling"), std::string::npos) << said;
    StationKey loaded;
    ASSERT_TRUE(loaded.load(other)) << loaded.error();
    EXPECT_NE(loaded.subject().find("CN=Acme signing"), std::string::npos) << loaded.subject();
    context.signer = loaded.subject();
    context.fingerprint = loaded.fingerprint();
    std::string error;
    const Certificate c = make(eraser, erased, 0);
    fs::create_directories(out());
    ASSERT_TRUE(writeCertificateFiles(c, loaded, context.made, out(), error)) << error;
    const std::string valid =
        runCommand("pdfsig '" + (out() / (c.fileStem() + ".pdf")).string() + "' 2>&1");
    EXPECT_NE(valid.find("Signature is Valid."), std::string::npos) << valid;
    said = verify(out() / (c.fileStem() + ".json"), &code, (dir.root() / "org.crt").string());
    EXPECT_EQ(code, 0) << said;
    const std::string jose = joseVerify(out() / (c.fileStem() + ".json"), false, &ok);
    EXPECT_TRUE(ok) << jose;
    EXPECT_EQ(jose, "RS256 ERA-1-0\n");
}

// A certificate re-signed with another key under the same subject is intact (someone signed
// it) but not trusted by the station's own certificate.
TEST_F(Certificates, AnotherKeyUnderTheSameSubjectIsNotTrusted) {
    const fs::path elsewhere = dir.root() / "impostor";
    fs::create_directories(elsewhere);
    StationKey impostor;
    ASSERT_TRUE(impostor.loadOrMake(elsewhere, "Acme Recycling", "Hall 3"));
    EXPECT_EQ(impostor.subject(), key.subject());
    EXPECT_NE(impostor.fingerprint(), key.fingerprint());
    const Certificate c = make(eraser, erased, 0);
    const fs::path pdf = written(c, ".pdf");
    const fs::path trust = work() / stationkey::kCertificateFile;
    int code = -1;
    std::string said = verify(pdf, &code, trust.string());
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("the signer is trusted"), std::string::npos) << said;
    std::string error;
    const fs::path forged = dir.root() / "forged";
    fs::create_directories(forged);
    ASSERT_TRUE(writeCertificateFiles(c, impostor, context.made, forged, error)) << error;
    for (const char* ext : {".pdf", ".json"}) {
        SCOPED_TRACE(ext);
        said = verify(forged / (c.fileStem() + ext), &code, trust.string());
        EXPECT_EQ(code, 4) << said;
        EXPECT_NE(said.find("intact"), std::string::npos) << said;
        EXPECT_NE(said.find("NOT trusted"), std::string::npos) << said;
    }
}

// mx40d-report --certificates: every drive's certificate and the lot's, as the window makes
// them, checked by mx40d-verify; the lot of many pages opens page by page; a key others can
// read makes nothing.
TEST_F(Certificates, TheToolMakesTheRangesCertificates) {
    ASSERT_TRUE(haveTool("pdfinfo") && haveTool("pdftoppm") && haveTool("qpdf")) << kInstall;
    const fs::path database = work() / "DATABASE";
    fs::create_directories(database);
    {
        MachineRegistry registry;
        ASSERT_EQ(registry.create(database / MachineHub::kRegistryFileName), DatabaseResult::Pass);
        MachineInfo info = logMachine("ERA-1", kEraserKind);
        int index = 0;
        ASSERT_TRUE(registry.add(info, index));
    }
    std::vector<LogRecord> records;
    for (int i = 0; i < 150; ++i)
        records.push_back(drive(kEraserKind, static_cast<std::uint8_t>(i / 10),
                                static_cast<std::uint16_t>(1 + i % 10),
                                i % 50 == 7 ? kJobFullErase : kJobDodErase, i == 3 ? 0x31 : 0,
                                "S" + std::to_string(i), {26, 12, 1, 10, 0, 0}));
    writeLogDatabase(machinefiles::logDatabase(database, "ERA-1"), records);
    const std::string tool = std::string(MX40D_REPORT_TOOL) + " --database '" + database.string() +
                             "' --certificates '" + out().string() + "'";
    int code = -1;
    struct Case {
        const char* args;
        int code;
    };
    for (const Case& c :
         {Case{" --from 2026-12-01", 1}, Case{" --from 2026-12-02 --to 2026-12-01", 2},
          Case{" --from 2026-12-01 --to 2026-12-01 --machine-id NOPE", 1},
          Case{" --from 2026-12-01 --to 2026-12-01 --format pdf", 1}}) {
        SCOPED_TRACE(c.args);
        runCommand(tool + c.args + " 2>&1", nullptr, &code);
        EXPECT_EQ(code, c.code);
    }
    const std::string said = runCommand(
        tool + " --from 2026-12-01 --to 2026-12-01 --destination 'Recycler, Dock 4' 2>&1", nullptr,
        &code);
    ASSERT_EQ(code, 0) << said;
    EXPECT_NE(said.find("149 drive certificates and the lot's; 1 drives of the range have none"),
              std::string::npos)
        << said;
    int files = 0;
    for (const auto& e : fs::directory_iterator(out())) {
        ++files;
        const std::string checked = verify(e.path(), &code, (work() / "ORVANE_MX40D.CRT").string());
        EXPECT_EQ(code, 0) << checked;
    }
    EXPECT_EQ(files, 2 * 150);
    const fs::path lot = out() / "LOT-STATION-20261201-20261201.pdf";
    bool ok = false;
    const std::string check = runCommand("qpdf --check '" + lot.string() + "' 2>&1", &ok);
    EXPECT_TRUE(ok) << check;
    const std::string info = runCommand("pdfinfo '" + lot.string() + "'");
    EXPECT_NE(info.find("Pages:           4"), std::string::npos) << info;
    for (int page = 1; page <= 4; ++page) {
        runCommand(cformat("pdftoppm -r 20 -png -f %d -l %d '%s' '%s' 2>&1", page, page,
                           lot.string().c_str(), (dir.root() / "page").string().c_str()),
                   &ok);
        EXPECT_TRUE(ok) << page;
    }
    EXPECT_NE(runCommand("pdftotext '" + lot.string() + "' -").find("Recycler, Dock 4"),
              std::string::npos);
    // The key opened to others: refused, and nothing made.
    fs::remove_all(out());
    fs::permissions(work() / stationkey::kKeyFile, fs::perms::others_read, fs::perm_options::add);
    const std::string refused =
        runCommand(tool + " --from 2026-12-01 --to 2026-12-01 2>&1", nullptr, &code);
    EXPECT_EQ(code, 9) << refused;
    EXPECT_NE(refused.find("can be read by others"), std::string::npos) << refused;
    EXPECT_TRUE(!fs::exists(out()) || fs::is_empty(out()));
    // No key at all: none is made behind the operator's back.
    fs::remove(work() / stationkey::kKeyFile);
    fs::remove(work() / stationkey::kCertificateFile);
    const std::string none =
        runCommand(tool + " --from 2026-12-01 --to 2026-12-01 2>&1", nullptr, &code);
    EXPECT_EQ(code, 9) << none;
    EXPECT_NE(none.find("has no key"), std::string::npos) << none;
    EXPECT_FALSE(fs::exists(work() / stationkey::kKeyFile));
}

// A job names the person on duty when it ended, its start and the time it took, not when it
// started; a copy job whose code carries no report rule still has its source drive; a signer
// whose subject is not ASCII reads as written.
TEST_F(Certificates, WhoIsOnDutyWhenTheJobEndsAndWhatTheCopyReadFrom) {
    LogRecord late = drive(kEraserKind, 9, 1, kJobErase7Pass, 0, "LATE-1", {26, 12, 1, 13, 30, 0});
    late.setSpendMiniSecond(5400000);  // an hour and a half: past the change at 14:00
    std::vector<LogRecord> records{late};
    const Certificate c = make(eraser, records, 0);
    const std::string json = certificateJson(c);
    EXPECT_NE(
        json.find("\"key\": \"ended\", \"label\": \"Ended\", \"value\": \"2026-12-01 15:00:00\""),
        std::string::npos)
        << json;
    EXPECT_NE(json.find("\"key\": \"name\", \"label\": \"Name\", \"value\": \"Bob\""),
              std::string::npos);
    const Certificate lot =
        lotCertificate({{eraser, records}}, 20261201000000, 20261201235959, "ERA-1", context);
    ASSERT_EQ(lot.rows.size(), 1u);
    EXPECT_EQ(lot.rows[0][0], "2026-12-01 15:00:00");
    EXPECT_EQ(lot.rows[0][9], "Bob");

    std::vector<LogRecord> second = copied;
    for (LogRecord& r : second)
        r.setJobCode(kJobCopy2);
    const Certificate copy = make(duplicator, second, 1);
    EXPECT_NE(certificateJson(copy).find("\"value\": \"SOURCE-1\""), std::string::npos);
    EXPECT_EQ(copy.rows.size(), 2u);

    const fs::path elsewhere = dir.root() / "m\xFCller";
    fs::create_directories(elsewhere);
    StationKey mueller;
    ASSERT_TRUE(mueller.loadOrMake(elsewhere, "M\xFCller Recycling", "Halle 3"));
    std::string error;
    const std::optional<std::string> pdf = certificatePdf(copy, mueller, context.made, error);
    ASSERT_TRUE(pdf) << error;
    const SignedFileCheck checked = checkSignedPdf(*pdf);
    EXPECT_EQ(checked.verdict, SignedFileCheck::Verdict::Intact);
    EXPECT_NE(checked.signer.find("O=M\xFCller Recycling"), std::string::npos) << checked.signer;
}

// Files made to look signed: a drive text that reads like the signature's keys, bytes added
// after the signature, and JSON with a second payload, an extra member or text behind it.
TEST_F(Certificates, CraftedFilesAreNeverIntact) {
    std::vector<LogRecord> records = erased;
    records[0].setSerialNo("/ByteRange [0 1 2 3]");
    records[0].setModel("/Contents <00>");
    std::string error;
    const Certificate c = make(eraser, records, 0);
    const std::optional<std::string> pdf = certificatePdf(c, key, context.made, error);
    ASSERT_TRUE(pdf) << error;
    EXPECT_EQ(checkSignedPdf(*pdf).verdict, SignedFileCheck::Verdict::Intact);
    // An update appended after the signature, its page saying FAIL.
    const std::string update =
        "\n99 0 obj\n<< /Length 30 >>\nstream\nBT /F1 10 Tf 220 300 Td (FAIL) Tj ET\nendstream\n"
        "endobj\n";
    SignedFileCheck after = checkSignedPdf(*pdf + update);
    EXPECT_EQ(after.verdict, SignedFileCheck::Verdict::Changed) << after.why;
    // The same with a cross-reference of its own, pointing at a new signature dictionary that
    // reuses the old byte ranges.
    const std::size_t sigAt = pdf->find("5 0 obj");
    ASSERT_NE(sigAt, std::string::npos);
    std::string forged = *pdf;
    const std::size_t xrefAt = forged.size();
    forged += "xref\n5 1\n" + cformat("%010zu", sigAt) +
              " 00000 n \ntrailer\n<< /Size 10 /Root 1 0 R"
              " /Prev " +
              std::to_string(pdf->rfind("\nxref") + 1) + " >>\nstartxref\n" +
              std::to_string(xrefAt) + "\n%%EOF\n";
    after = checkSignedPdf(forged);
    EXPECT_EQ(after.verdict, SignedFileCheck::Verdict::Changed) << after.why;

    const std::optional<std::string> jws = certificateJws(c, key, error);
    ASSERT_TRUE(jws) << error;
    EXPECT_EQ(checkSignedJson(*jws).verdict, SignedFileCheck::Verdict::Intact);
    const std::string body = jws->substr(0, jws->rfind('}'));
    const std::string evil =
        stationkey::base64url("{\"kind\": \"sanitization\", \"id\": \"EVIL\"}");
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"a second payload", body + ", \"payload\": \"" + evil + "\"}\n"},
        {"an extra member", body + ", \"note\": \"drive NOT erased\"}\n"},
        {"text behind it", *jws + "{\"payload\": \"" + evil + "\"}\n"},
        {"an unknown critical header",
         "{\"payload\": \"e30\", \"protected\": \"" +
             stationkey::base64url("{\"alg\":\"ES256\",\"crit\":[\"x\"]}") +
             "\", \"signature\": \"AA\"}"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_NE(checkSignedJson(k.text).verdict, SignedFileCheck::Verdict::Intact);
    }
    // Key order and white space are the JSON's own: still intact.
    const std::size_t p = jws->find("\"payload\"");
    const std::size_t s = jws->find("\"signature\"");
    const std::string payloadMember = jws->substr(p, jws->find(',', p) - p);
    const std::string signatureMember = jws->substr(s, jws->find('"', s + 14) + 1 - s);
    const std::string protectedMember =
        jws->substr(jws->find("\"protected\""), jws->find('"', jws->find("\"protected\"") + 14) +
                                                    1 - jws->find("\"protected\""));
    const std::string reordered =
        "{" + signatureMember + ",\n\t" + protectedMember + " , " + payloadMember + "}";
    EXPECT_EQ(checkSignedJson(reordered).verdict, SignedFileCheck::Verdict::Intact) << reordered;
}

// An organisation's chain: a station certificate issued under an intermediate is trusted by
// the root and by the intermediate; a server's certificate from the same CA is not a signer.
TEST_F(Certificates, TrustFollowsTheChainAndWhatACertificateIsFor) {
    ASSERT_TRUE(haveTool("openssl")) << kInstall;
    const std::string d = dir.root().string();
    bool ok = false;
    const std::string made = runCommand(
        "cd '" + d +
            "' && printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign\\n' > "
            "ca.ext"
            " && printf "
            "'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature\\n' > "
            "leaf.ext"
            " && printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,keyEncipherment\\n"
            "extendedKeyUsage=serverAuth\\n' > tls.ext"
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
            "root.key"
            " -out root.crt -days 30 -subj '/O=Acme/CN=Acme root' -addext "
            "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>&1"
            " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
            "int.key"
            " -out int.csr -subj '/O=Acme/CN=Acme stations' 2>&1"
            " && openssl x509 -req -in int.csr -CA root.crt -CAkey root.key -CAcreateserial -out "
            "int.crt -days 30 -extfile ca.ext 2>&1"
            " && for n in leaf tls; do openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256"
            " -nodes -keyout $n.key -out $n.csr -subj \"/O=Acme/CN=$n\" 2>&1 && openssl x509 -req "
            "-in"
            " $n.csr -CA int.crt -CAkey int.key -CAcreateserial -out $n.crt -days 30 -extfile "
            "$n.ext"
            " 2>&1 && openssl pkcs12 -export -inkey $n.key -in $n.crt -certfile int.crt -out $n.p12"
            " -passout pass:pw 2>&1 || exit 1; done",
        &ok);
    ASSERT_TRUE(ok) << made;
    const Certificate c = make(eraser, erased, 0);
    struct Case {
        const char* p12;
        const char* trust;
        bool trusted;
    };
    for (const Case& k : {Case{"leaf", "root.crt", true}, Case{"leaf", "int.crt", true},
                          Case{"leaf", "leaf.crt", true}, Case{"tls", "root.crt", false}}) {
        SCOPED_TRACE(std::string(k.p12) + " by " + k.trust);
        const fs::path folder = dir.root() / (std::string("station-") + k.p12);
        fs::create_directories(folder);
        StationKey k12;
        ASSERT_TRUE(k12.importPkcs12(dir.root() / (std::string(k.p12) + ".p12"), "pw", folder))
            << k12.error();
        std::string error;
        for (const std::optional<std::string>& file :
             {certificatePdf(c, k12, context.made, error), certificateJws(c, k12, error)}) {
            ASSERT_TRUE(file) << error;
            const SignedFileCheck checked =
                file->rfind("%PDF", 0) == 0 ? checkSignedPdf(*file) : checkSignedJson(*file);
            ASSERT_EQ(checked.verdict, SignedFileCheck::Verdict::Intact) << checked.why;
            std::string why;
            EXPECT_EQ(signerTrusted(checked, readFile(dir.root() / k.trust), why), k.trusted)
                << why;
        }
    }
}
