// mx40d-verify: tells whether a protected text or a signed certificate is as it was made, and
// who signed it. See --help.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "reports/CertificateFiles.h"
#include "reports/ProtectedText.h"

using namespace mx40d;

namespace {

// Printed only for --help or -h. The exit codes it lists are the values main returns: 0, 1, 2, 3
// and 4.
const char* const kHelp =
    "usage: mx40d-verify [--trust CERTFILE] FILE\n"
    "\n"
    "Checks a file the monitor made: a report saved as protected text (the monitor's\n"
    "\"Save as Text\", or mx40d-report --format protected): whether its text, its length and\n"
    "its watermark are as they were when it was saved; or a certificate, PDF or JSON: whether\n"
    "its signature holds over the whole file, and who signed it (the subject and the SHA-256\n"
    "fingerprint of the station certificate it carries).\n"
    "\n"
    "A signature shows only that the file is unchanged since someone signed it. With\n"
    "--trust CERTFILE (a station's certificate, or the organisation's CA certificates, PEM or\n"
    "DER) it also says whether that someone is trusted: the signer's certificate is one of\n"
    "CERTFILE's, or is issued under them.\n"
    "\n"
    "Exit codes: 0 intact (and, with --trust, signed by a trusted signer), 1 changed since\n"
    "it was saved or signed, 2 not a protected text nor a signed certificate, 3 a file cannot\n"
    "be read (missing, a folder, no permission) or bad arguments, 4 intact but signed by a\n"
    "signer CERTFILE does not trust.\n";

// The whole file, or false with the reason.
bool readWhole(const char* path, std::string& out, std::string& why) {
    // The error_code form keeps is_directory from throwing. If the check itself fails, for example
    // on a missing path, the code goes on to fopen, which supplies the errno reason instead.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        why = "is a folder, not a file";
        return false;
    }
    // Binary mode hands over the bytes exactly as stored. A signature checked over the whole file,
    // or a protected text's length, would not match if line ends were translated.
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    char buf[65536];
    // Chunks are appended to out, which is never cleared here, so callers pass an empty string. An
    // empty file reads as success with an empty out.
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // fread returning 0 means either end of file or an error, and ferror tells them apart. A read
    // error after some chunks still returns false, though out keeps the partial bytes.
    const bool bad = std::ferror(f) != 0;
    if (bad) why = std::strerror(errno);
    std::fclose(f);
    return !bad;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, trustPath;
    // --trust takes the next argument, and a repeated --trust keeps the last. A second FILE, any
    // other dash argument, an empty argument or a trailing --trust with nothing after it all give
    // the usage message and exit 3.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        }
        if (a == "--trust" && i + 1 < argc) {
            trustPath = argv[++i];
        } else if (path.empty() && !a.empty() && a[0] != '-') {
            path = a;
        } else {
            std::cerr << "usage: mx40d-verify [--trust CERTFILE] FILE (see mx40d-verify --help)\n";
            return 3;
        }
    }
    if (path.empty()) {
        std::cerr << "usage: mx40d-verify [--trust CERTFILE] FILE (see mx40d-verify --help)\n";
        return 3;
    }
    std::string file, trust, why;
    if (!readWhole(path.c_str(), file, why)) {
        std::cerr << "mx40d-verify: cannot read " << path << ": " << why << "\n";
        return 3;
    }
    // The trust file is read before the file's kind is known. A protected text given with --trust
    // therefore still needs a readable CERTFILE before it exits 3 further down.
    if (!trustPath.empty() && !readWhole(trustPath.c_str(), trust, why)) {
        std::cerr << "mx40d-verify: cannot read " << trustPath << ": " << why << "\n";
        return 3;
    }
    // PDF is recognised by "%PDF-" at offset 0, and JSON by '{' as the first non-blank character.
    // For example, "\n  {\"a\":1}" is JSON. A file that is empty or all blanks is neither, so it
    // goes to the protected-text check.
    const bool pdf = file.rfind("%PDF-", 0) == 0;
    const bool json = !pdf && file.find_first_not_of(" \t\r\n") != std::string::npos &&
                      file[file.find_first_not_of(" \t\r\n")] == '{';
    if (pdf || json) {
        const SignedFileCheck c = pdf ? checkSignedPdf(file) : checkSignedJson(file);
        const char* kind = pdf ? "PDF certificate" : "JSON certificate";
        // Verdicts are handled in order: NotSigned exits 2, Changed exits 1, and anything else
        // counts as intact.
        if (c.verdict == SignedFileCheck::Verdict::NotSigned) {
            std::cout << path << ": not a signed certificate (" << c.why << ")\n";
            return 2;
        }
        // The signer and fingerprint are reported for a changed file too, so the user learns who
        // signed what was altered.
        const std::string who = "signed by " + c.signer + ", SHA-256 " + c.fingerprint;
        if (c.verdict == SignedFileCheck::Verdict::Changed) {
            std::cout << path << ": " << kind << " CHANGED since it was signed (" << c.why << "); "
                      << who << "\n";
            return 1;
        }
        std::cout << path << ": " << kind << " intact, " << who << "\n";
        if (trustPath.empty()) return 0;
        std::string whyNot;
        // signerTrusted receives the raw CERTFILE bytes. Its reason is printed in parentheses only
        // when it sets one.
        if (signerTrusted(c, trust, whyNot)) {
            std::cout << path << ": the signer is trusted by " << trustPath << "\n";
            return 0;
        }
        std::cout << path << ": the signer is NOT trusted by " << trustPath
                  << (whyNot.empty() ? std::string() : " (" + whyNot + ")") << "\n";
        return 4;
    }
    // This is checked before the protected-text check. So with --trust, a changed protected text
    // exits 3, not 1.
    if (!trustPath.empty()) {
        std::cerr << "mx40d-verify: --trust goes with a signed certificate\n";
        return 3;
    }
    switch (checkProtectedText(file)) {
        case ProtectedTextCheck::Intact:
            std::cout << path << ": intact\n";
            return 0;
        case ProtectedTextCheck::Changed:
            std::cout << path << ": CHANGED since it was saved\n";
            return 1;
        case ProtectedTextCheck::NotProtected:
        // Any value other than Intact or Changed is reported as not protected, with exit 2.
        default:
            std::cout << path << ": not a protected text\n";
            return 2;
    }
}
