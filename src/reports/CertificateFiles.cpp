/*
 * Turns a Certificate into a signed PDF and a signed JSON file, and checks such files later.
 * certificatePdf writes a PDF whose object 5 holds a detached CMS signature over every byte but
 * its own hex contents, filled in after signing with the StationKey. certificateJws signs
 * certificateJson's text as a flattened JWS carrying the certificate chain in x5c. checkSignedPdf
 * and checkSignedJson each return a SignedFileCheck with the signer's DER and the carried chain.
 * signerTrusted then weighs that result against a trust file, since an Intact verdict alone says
 * only that the bytes match the carried certificate.
 */
#include "reports/CertificateFiles.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "base/Text.h"
#include "base/WholeFile.h"
#include "reports/JsonExport.h"
#include "reports/StationKey.h"

namespace mx40d {

namespace {

// ---- The PDF ----

enum Font { kRegular = 1, kBold = 2, kMono = 3 };

// One text run: its font, its point size and its baseline position in PDF points, with y counted
// up from the bottom of the page.
struct Placed {
    Font font;
    double size;
    double x, y;
    std::string text;
};

// A PDF literal string of 8-bit text (shown with the fonts' WinAnsi encoding, which is
// Latin-1 from 0xA0 on).
std::string pdfString(std::string_view text) {
    // Parentheses and backslash get a backslash in front. Control bytes and everything from 0x7F
    // up become three-digit octal, so 0xE9 becomes \351 and the string itself stays 7-bit.
    std::string out = "(";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            out += cformat("\\%03o", c);
        } else {
            out += ch;
        }
    }
    return out + ")";
}

// Lines of at most `width` characters, broken at blanks where there are some.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // For example, with width 5 the text "aaa bbb ccc" breaks at the blank before index 5, giving
    // "aaa", then skips the blank and gives "bbb" and "ccc". A word longer than the width is cut
    // at exactly width characters, and empty text gives one empty line.
    while (text.size() - at > width) {
        // Searching back from at+width allows a blank right at the limit, so a line can be exactly
        // width characters long. A blank at `at` itself would make an empty line, so a hard cut is
        // used instead.
        std::size_t cut = text.rfind(' ', at + width);
        if (cut == std::string::npos || cut <= at) cut = at + width;
        lines.push_back(text.substr(at, cut - at));
        at = cut;
        while (at < text.size() && text[at] == ' ')
            ++at;
    }
    lines.push_back(text.substr(at));
    return lines;
}

// Collects Placed runs page by page around a cursor y_ that only moves down: put places a run at
// the current y, and down advances the cursor.
class Layout {
  public:
    Layout(double width, double height) : width_(width), height_(height) { newPage(); }
    void put(Font f, double size, double x, const std::string& text) {
        pages_.back().push_back({f, size, x, y_, text});
    }
    // Moves down; a new page when the line would not fit (true then).
    bool down(double by) {
        y_ -= by;
        // The bottom margin is 60 points, which leaves room for the two footer lines that
        // certificatePdf adds at 38 and 29. After a page break the cursor sits at the top, not at
        // the top minus `by`.
        if (y_ >= 60) return false;
        newPage();
        return true;
    }
    void newPage() {
        pages_.emplace_back();
        // Each page starts 50 points below its top edge.
        y_ = height_ - 50;
    }
    double width() const { return width_; }
    double height() const { return height_; }
    std::vector<std::vector<Placed>>& pages() { return pages_; }

  private:
    double width_, height_;
    double y_ = 0;
    std::vector<std::vector<Placed>> pages_;
};

// Lot certificates are A4 landscape (842 by 595 points) and all others portrait. The size is
// handed back so the page objects use the same media box. The order is the title, each section's
// title with label and value lines (values at x 220, wrapped at 50 characters), the not-recorded
// list, and then the table.
std::vector<std::vector<Placed>> layOut(const Certificate& c, double& width, double& height) {
    const bool lot = c.kind == Certificate::Kind::Lot;
    width = lot ? 842 : 595;
    height = lot ? 595 : 842;
    Layout l(width, height);
    l.put(kBold, 16, 50, c.title);
    l.down(10);
    for (const CertificateSection& s : c.sections) {
        l.down(22);
        l.put(kBold, 12, 50, s.title);
        for (const CertificateField& f : s.fields) {
            l.down(15);
            l.put(kBold, 10, 50, f.label + ":");
            // An absent value prints the kNotRecorded text, and its label also appears in the list
            // below.
            const std::vector<std::string> lines = wrap(f.value.value_or(kNotRecorded), 50);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i > 0) l.down(12);
                l.put(kRegular, 10, 220, lines[i]);
            }
        }
    }
    // The labels of every absent field form one paragraph, wrapped at 90 characters in portrait or
    // 130 in landscape.
    const std::vector<std::string> missing = c.notRecorded();
    if (!missing.empty()) {
        std::string text = "Not recorded: ";
        for (std::size_t i = 0; i < missing.size(); ++i)
            text += (i ? ", " : "") + missing[i];
        l.down(22);
        for (const std::string& line : wrap(text, lot ? 130 : 90)) {
            l.put(kRegular, 9, 50, line);
            l.down(12);
        }
    }
    if (!c.columns.empty()) {
        // The table in a fixed-width font, each column as wide as its widest cell.
        std::vector<std::size_t> w(c.columns.size());
        // Each column starts at its header's width.
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = c.columns[i].size();
        // Widths grow to the widest cell, but cells never push a width past 30 characters; a
        // header longer than 30 keeps its own width.
        for (const auto& row : c.rows)
            for (std::size_t i = 0; i < w.size() && i < row.size(); ++i)
                w[i] = std::min<std::size_t>(std::max(w[i], row[i].size()), 30);
        const auto line = [&](const std::vector<std::string>& cells) {
            std::string s;
            for (std::size_t i = 0; i < w.size(); ++i) {
                std::string cell = i < cells.size() ? cells[i] : std::string();
                // A cell too wide loses its end and gets "~", so a 35-character serial in a
                // 30-wide column keeps 29 characters plus "~".
                if (cell.size() > w[i]) cell = cell.substr(0, w[i] - 1) + "~";
                cell.resize(w[i], ' ');
                // Cells are padded to their column width and joined with two blanks; trailing
                // blanks come off each line.
                s += cell + (i + 1 < w.size() ? "  " : "");
            }
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            return s;
        };
        // Landscape lot tables use a smaller font. Rows advance by size plus 2.5 points, which is
        // 9.5 points at size 7.
        const double size = lot ? 7 : 8;
        l.down(24);
        // The heading carries the row count, as in "Drives (12)".
        l.put(kBold, 12, 50, c.tableTitle + cformat(" (%zu)", c.rows.size()));
        l.down(16);
        l.put(kMono, size, 50, line(c.columns));
        for (const auto& row : c.rows) {
            // Each page of the table starts with its column names.
            if (l.down(size + 2.5)) {
                l.put(kMono, size, 50, line(c.columns));
                l.down(size + 2.5);
            }
            l.put(kMono, size, 50, line(row));
        }
    }
    // The pages leave the Layout by move; the Layout is not used afterwards.
    return std::move(l.pages());
}

std::string number(double v) {
    std::string s = cformat("%.2f", v);
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// Builds a PDF date with its zone. An offset of 0 gives "Z", +90 minutes gives "+01'30'", and -300
// gives "-05'00'".
std::string pdfDate(const LocalTime& t) {
    const int off = t.utcOffsetMinutes;
    std::string zone = off == 0 ? "Z"
                                : cformat("%c%02d'%02d'", off < 0 ? '-' : '+', std::abs(off) / 60,
                                          std::abs(off) % 60);
    return cformat("D:%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                   t.second) +
           zone;
}

// Writes upper-case hex, two digits per byte with the high nibble first, so byte 0x3A gives "3A".
// It is used for the signature contents and the file ID.
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

std::optional<std::string> certificatePdf(const Certificate& c, StationKey& key,
                                          const LocalTime& made, std::string& error) {
    // The key is checked first, so no layout work is done for a key that cannot sign.
    if (!key.ready()) {
        error = "the station key is not ready: " + key.error();
        return std::nullopt;
    }
    double width = 0, height = 0;
    std::vector<std::vector<Placed>> pages = layOut(c, width, height);
    const std::size_t pageCount = pages.size();

    // The second line is a comment of bytes from 0x80 up, which marks the file as binary.
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // offsets[k] is where object k starts. Entry 0 stands for the free head of the
    // cross-reference, so object numbers equal vector indices.
    std::vector<std::size_t> offsets(1, 0);
    // Each call numbers the next object by the count so far, so the calls below must stay in the
    // order the fixed object numbers assume.
    const auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += cformat("%zu 0 obj\n", offsets.size() - 1) + body + "\nendobj\n";
    };
    // 1 catalog, 2 pages, 3 info, 4 signature field, 5 signature, 6 to 8 fonts, then each page
    // and its content.
    const std::size_t firstPage = 9;
    std::string kids;
    // Page k is object 9 + 2k and its content stream is 10 + 2k, so with two pages Kids reads "9 0
    // R 11 0 R".
    for (std::size_t i = 0; i < pageCount; ++i)
        kids += cformat("%s%zu 0 R", i ? " " : "", firstPage + 2 * i);
    // The catalog's AcroForm lists object 4 as its only field, and that is where checkSignedPdf
    // starts its search for the signature.
    object("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>");
    object("<< /Type /Pages /Kids [" + kids + cformat("] /Count %zu >>", pageCount));
    object("<< /Title " + pdfString(c.title + " " + c.id) + " /Producer " +
           pdfString("MX40D monitor") + " /CreationDate " + pdfString(pdfDate(made)) + " >>");
    // The signature widget has a zero-size rectangle and hangs on the first page.
    object(
        cformat("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Station signature) /V 5 0 R "
                "/Rect [0 0 0 0] /F 132 /P %zu 0 R >>",
                firstPage));
    // The signature: its byte ranges and contents filled in once the file is whole.
    const std::string rangeHolder = "/ByteRange [0 0000000000 0000000000 0000000000]";
    // Object 5 is written by hand, not through object(), so the positions of the ByteRange
    // placeholder and of the contents hole can be kept. The placeholder is as wide as the final
    // ten-digit numbers, so replacing it later moves no byte and every recorded offset stays
    // valid.
    offsets.push_back(pdf.size());
    pdf += "5 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Name " +
           pdfString(utf8ToLatin1(key.subject())) + " /Reason " +
           pdfString("Certificate " + c.id + " made by the MX40D monitor") + " /M " +
           pdfString(pdfDate(made)) + " " + rangeHolder + " /Contents ";
    // rfind finds the placeholder just appended, even if text of the same form came in earlier
    // through the title or c.id in /Reason.
    const std::size_t rangeAt = pdf.rfind(rangeHolder);
    const std::size_t contentsAt = pdf.size();
    // The hole holds twice kSignatureRoom hex zeros between angle brackets. contentsAt is the
    // position of '<', and contentsEnd is the byte after '>'.
    pdf += "<" + std::string(2 * certfiles::kSignatureRoom, '0') + ">";
    const std::size_t contentsEnd = pdf.size();
    pdf += " >>\nendobj\n";
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    object(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
    const std::string footerId = key.fingerprint();
    for (std::size_t p = 0; p < pageCount; ++p) {
        object(
            cformat("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] /Resources << /Font "
                    "<< /F1 6 0 R /F2 7 0 R /F3 8 0 R >> >> /Contents %zu 0 R%s >>",
                    number(width).c_str(), number(height).c_str(), firstPage + 2 * p + 1,
                    p == 0 ? " /Annots [4 0 R]" : ""));
        std::string content;
        const auto text = [&](Font f, double size, double x, double y, const std::string& t) {
            content += cformat("BT /F%d %s Tf %s %s Td ", static_cast<int>(f), number(size).c_str(),
                               number(x).c_str(), number(y).c_str()) +
                       pdfString(t) + " Tj ET\n";
        };
        for (const Placed& t : pages[p])
            text(t.font, t.size, t.x, t.y, t.text);
        // The two footer lines at y 38 and 29 sit below the 60-point margin Layout keeps, on every
        // page.
        text(kRegular, 7, 50, 38,
             cformat("Page %zu of %zu - certificate ", p + 1, pageCount) + c.id);
        text(kRegular, 7, 50, 29, "Signed with the station certificate of SHA-256 " + footerId);
        // Length counts exactly the content bytes; the "stream" line and "endstream" lie outside
        // it.
        object(cformat("<< /Length %zu >>\nstream\n", content.size()) + content + "endstream");
    }
    const std::size_t xref = pdf.size();
    // Each entry is a ten-digit offset, a generation and a flag; the first entry is the free head
    // of the list.
    pdf += cformat("xref\n0 %zu\n0000000000 65535 f \n", offsets.size());
    for (std::size_t i = 1; i < offsets.size(); ++i)
        pdf += cformat("%010zu 00000 n \n", offsets[i]);
    // The file ID is the hex of c.id's first 16 characters, padded with zeros to 32 digits. A
    // 10-character ID, for example, gives 20 hex digits and 12 zeros, and the same value is used
    // for both halves.
    const std::string id = hex(c.id.substr(0, 16)) + std::string(32, '0');
    pdf += cformat("trailer\n<< /Size %zu /Root 1 0 R /Info 3 0 R /ID [<%s> <%s>] >>\n",
                   offsets.size(), id.substr(0, 32).c_str(), id.substr(0, 32).c_str()) +
           cformat("startxref\n%zu\n%%%%EOF\n", xref);

    // The ranges: everything but the signature's hex digits and their brackets.
    const std::size_t b = contentsAt, cAt = contentsEnd, d = pdf.size() - contentsEnd;
    // The range [0, b) covers everything before '<', and [cAt, end) everything after '>'. d is
    // measured on the finished file, which is why the trailer is written before this line.
    const std::string range = cformat("/ByteRange [0 %010zu %010zu %010zu]", b, cAt, d);
    // Overwrites exactly the placeholder's length with numbers of equal width, so the
    // cross-reference offsets stay right.
    pdf.replace(rangeAt, range.size(), range);
    // These are the two ranges joined, the same bytes that checkSignedPdf rebuilds from
    // /ByteRange.
    std::string signedBytes = pdf.substr(0, b) + pdf.substr(cAt);
    const std::optional<std::string> cms = key.signCms(signedBytes);
    if (!cms) {
        error = key.error();
        return std::nullopt;
    }
    // A signature larger than the room would run past the closing bracket, so the file is refused.
    // A shorter one leaves the remaining zeros as padding inside the brackets.
    if (cms->size() > certfiles::kSignatureRoom) {
        error = "the signature is larger than the room the certificate keeps for it";
        return std::nullopt;
    }
    const std::string digits = hex(*cms);
    // The digits are written just after '<'. The signed bytes are untouched, because the hole lies
    // outside both ranges.
    pdf.replace(contentsAt + 1, digits.size(), digits);
    return pdf;
}

// Built by hand in a fixed key order. Absent values become JSON null, and the "table" member
// appears only when columns exist.
std::string certificateJson(const Certificate& c) {
    const char* kind = c.kind == Certificate::Kind::Sanitization ? "sanitization"
                       : c.kind == Certificate::Kind::Copy       ? "copy"
                                                                 : "lot";
    std::string o = "{\n  \"kind\": \"" + std::string(kind) + "\",\n";
    o += "  \"title\": " + jsonString(c.title) + ",\n";
    o += "  \"id\": " + jsonString(c.id) + ",\n";
    o += "  \"sections\": [";
    for (std::size_t i = 0; i < c.sections.size(); ++i) {
        const CertificateSection& s = c.sections[i];
        o += (i ? ",\n" : "\n") + std::string("    {\"key\": ") + jsonString(s.key) +
             ", \"title\": " + jsonString(s.title) + ", \"fields\": [";
        for (std::size_t j = 0; j < s.fields.size(); ++j) {
            const CertificateField& f = s.fields[j];
            o += (j ? ",\n" : "\n") + std::string("      {\"key\": ") + jsonString(f.key) +
                 ", \"label\": " + jsonString(f.label) +
                 ", \"value\": " + (f.value ? jsonString(*f.value) : std::string("null")) + "}";
        }
        o += "\n    ]}";
    }
    o += "\n  ],\n  \"notRecorded\": [";
    const std::vector<std::string> missing = c.notRecorded();
    for (std::size_t i = 0; i < missing.size(); ++i)
        o += (i ? ", " : "") + jsonString(missing[i]);
    o += "]";
    if (!c.columns.empty()) {
        o += ",\n  \"table\": {\"title\": " + jsonString(c.tableTitle) + ", \"columns\": [";
        for (std::size_t i = 0; i < c.columns.size(); ++i)
            o += (i ? ", " : "") + jsonString(c.columns[i]);
        o += "], \"rows\": [";
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            o += r ? ",\n    [" : "\n    [";
            for (std::size_t i = 0; i < c.rows[r].size(); ++i)
                o += (i ? ", " : "") + jsonString(c.rows[r][i]);
            o += "]";
        }
        o += "\n  ]}";
    }
    return o + "\n}\n";
}

std::optional<std::string> certificateJws(const Certificate& c, StationKey& key,
                                          std::string& error) {
    // alg is empty when the key is not ready or has no JWS algorithm, and the two cases give
    // different messages.
    const std::string alg = key.ready() ? key.jwsAlgorithm() : std::string();
    if (alg.empty()) {
        error = key.ready() ? "the station key cannot sign JSON"
                            : "the station key is not ready: " + key.error();
        return std::nullopt;
    }
    std::string chain;
    // The chain certificates follow the station certificate. x5c entries use plain base64, while
    // the three JWS parts use base64url.
    for (const std::string& der : key.chainDer())
        chain += ",\"" + stationkey::base64(der) + "\"";
    const std::string header = "{\"alg\":\"" + alg + "\",\"cty\":\"json\",\"x5c\":[\"" +
                               stationkey::base64(key.certificateDer()) + "\"" + chain + "]}";
    // The signing input is the encoded header, a '.', then the encoded payload, the same string
    // that checkSignedJson rebuilds from the stored parts.
    const std::string protectedPart = stationkey::base64url(header);
    const std::string payload = stationkey::base64url(certificateJson(c));
    const std::optional<std::string> sig = key.signJws(protectedPart + "." + payload);
    if (!sig) {
        error = key.error();
        return std::nullopt;
    }
    // A flattened serialization with exactly three string members, which is the only shape
    // checkSignedJson accepts.
    return "{\n  \"payload\": \"" + payload + "\",\n  \"protected\": \"" + protectedPart +
           "\",\n  \"signature\": \"" + stationkey::base64url(*sig) + "\"\n}\n";
}

// Both files are made in memory first, so a key or signing failure writes nothing.
bool writeCertificateFiles(const Certificate& c, StationKey& key, const LocalTime& made,
                           const std::filesystem::path& folder, std::string& error) {
    const std::optional<std::string> pdf = certificatePdf(c, key, made, error);
    if (!pdf) return false;
    const std::optional<std::string> json = certificateJws(c, key, error);
    if (!json) return false;
    const std::filesystem::path pdfPath = folder / (c.fileStem() + ".pdf");
    const std::filesystem::path jsonPath = folder / (c.fileStem() + ".json");
    // The PDF is written first. If the JSON write then fails, the PDF is removed, with any removal
    // error ignored, so a JSON failure does not leave the PDF behind alone.
    if (!writeWholeFile(pdfPath, *pdf)) {
        error = pdfPath.string() + " cannot be written";
        return false;
    }
    if (!writeWholeFile(jsonPath, *json)) {
        std::error_code ec;
        std::filesystem::remove(pdfPath, ec);
        error = jsonPath.string() + " cannot be written";
        return false;
    }
    return true;
}

// ---- Checks ----

namespace {

// Cert owns an X509 and frees it with X509_free.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert certOfDer(std::string_view der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_X509 advances p past what it parsed; a parse failure gives null, which passes through as
    // an empty Cert.
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // The whole text, nothing behind the certificate.
    if (x != nullptr && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        X509_free(x);
        return nullptr;
    }
    return Cert(x);
}

// i2d_X509 allocates the buffer when handed a null pointer. The bytes are copied out and the
// buffer freed, and a failure gives an empty string.
std::string derOf(X509* x) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    if (n <= 0) return {};
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
}

// Sets the NotSigned verdict with its reason and leaves the signer fields at their defaults.
SignedFileCheck notSigned(std::string why) {
    SignedFileCheck r;
    r.verdict = SignedFileCheck::Verdict::NotSigned;
    r.why = std::move(why);
    return r;
}

// Fills the signer's subject as Latin-1, its fingerprint and its DER, which signerTrusted later
// parses again.
void signerOf(SignedFileCheck& r, X509* signer) {
    r.signer = utf8ToLatin1(stationkey::subjectOf(signer));
    r.fingerprint = stationkey::fingerprintOf(signer);
    r.signerDer = derOf(signer);
}

// ---- A strict reader of the JSON a signed certificate is ----

struct Json {
    // A value of one of six types. An array's elements are in items, and an object's members are
    // in keys and values at matching positions. Bools keep only their type.
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    std::string text;  // a string's value, a number's or a literal's text
    std::vector<Json> items;
    // An object's members: their keys, and their values in the same order.
    std::vector<std::string> keys;
    std::vector<Json> values;
    // A linear search. The reader refuses duplicate keys, so the first match is the only one.
    const Json* member(std::string_view key) const {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &values[i];
        return nullptr;
    }
};

class JsonReader {
  public:
    // Only a view of the text is kept, so the text must outlive the reader; i_ is the read
    // position.
    explicit JsonReader(std::string_view text) : t_(text) {}
    // The one value the whole text is (white space around it only); no key twice in an object.
    std::optional<Json> document() {
        Json v;
        if (!value(v, 0)) return std::nullopt;
        space();
        // Anything but white space after the value rejects the text.
        if (i_ != t_.size()) return std::nullopt;
        return v;
    }

  private:
    // Only space, newline, carriage return and tab are skipped.
    void space() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t'))
            ++i_;
    }
    bool literal(std::string_view word) {
        // substr clamps at the end, so a word cut short by the end of the text compares unequal
        // instead of reading past it.
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    // Encodes a code point as one to four UTF-8 bytes: 0xE9 gives C3 A9, and 0x1F600 gives F0 9F
    // 98 80.
    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Needs exactly four hex digits in either case, so "00e9" gives 0xE9. With fewer than four
    // characters left it fails without reading past the end.
    bool hex4(unsigned& v) {
        if (i_ + 4 > t_.size()) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = t_[i_++];
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : (std::tolower(c) - 'a' + 10));
        }
        return true;
    }
    // Appends to out. Raw bytes below 0x20 are refused, bytes from 0x80 up are copied as they are,
    // and running out of text before the closing quote fails.
    bool string(std::string& out) {
        if (i_ >= t_.size() || t_[i_] != '"') return false;
        ++i_;
        while (i_ < t_.size()) {
            const char c = t_[i_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= t_.size()) return false;
            const char e = t_[i_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        unsigned lo = 0;
                        if (!literal("\\u") || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                            return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    }
                    utf8(out, cp);
                    break;
                }
                // Any other escape letter refuses the text.
                default:
                    return false;
            }
        }
        return false;
    }
    bool value(Json& v, int depth) {
        // Nesting deeper than 32 arrays or objects is refused, which bounds the recursion.
        if (depth > 32) return false;
        space();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '"') {
            v.type = Json::Type::String;
            return string(v.text);
        }
        if (c == '{') {
            ++i_;
            v.type = Json::Type::Object;
            space();
            // An empty object is accepted. After a comma the loop needs another key, so a trailing
            // comma fails.
            if (i_ < t_.size() && t_[i_] == '}') {
                ++i_;
                return true;
            }
            for (;;) {
                space();
                std::string key;
                // A key already seen in the same object rejects the document.
                if (!string(key) || v.member(key) != nullptr) return false;
                space();
                if (i_ >= t_.size() || t_[i_++] != ':') return false;
                Json item;
                if (!value(item, depth + 1)) return false;
                v.keys.push_back(std::move(key));
                v.values.push_back(std::move(item));
                space();
                if (i_ >= t_.size()) return false;
                if (t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                // Anything but ',' or '}' after a member fails.
                if (t_[i_++] != '}') return false;
                return true;
            }
        }
        if (c == '[') {
            ++i_;
            v.type = Json::Type::Array;
            space();
            // Arrays follow the same rules as objects: an empty array is accepted, and a trailing
            // comma fails because value() finds ']'.
            if (i_ < t_.size() && t_[i_] == ']') {
                ++i_;
                return true;
            }
            for (;;) {
                Json item;
                if (!value(item, depth + 1)) return false;
                v.items.push_back(std::move(item));
                space();
                if (i_ >= t_.size()) return false;
                if (t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (t_[i_++] != ']') return false;
                return true;
            }
        }
        // A null leaves the type at its default, Null.
        if (literal("true") || literal("false")) {
            v.type = Json::Type::Bool;
            return true;
        }
        if (literal("null")) return true;
        // A run of digits, signs, points and exponent letters is kept as the number's text; no
        // numeric value is computed from it.
        const std::size_t start = i_;
        while (i_ < t_.size() &&
               (std::isdigit(static_cast<unsigned char>(t_[i_])) || t_[i_] == '-' ||
                t_[i_] == '+' || t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == 'E'))
            ++i_;
        if (i_ == start) return false;
        v.type = Json::Type::Number;
        v.text = std::string(t_.substr(start, i_ - start));
        return true;
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

// ---- The signature dictionary of a PDF, found as a reader finds it ----

// The text of object `n` (from "n 0 obj" to "endobj") and where it starts, by the
// cross-reference sections from the last one back.
class PdfObjects {
  public:
    explicit PdfObjects(std::string_view file) : f_(file) {}
    bool read(std::string& why) {
        // The last "startxref" in the file names the newest cross-reference; 9 is the length of
        // that keyword.
        const std::size_t at = f_.rfind("startxref");
        if (at == std::string_view::npos) {
            why = "no cross-reference in the PDF";
            return false;
        }
        std::size_t xref = 0;
        if (!number(at + 9, xref)) {
            why = "the PDF's cross-reference cannot be read";
            return false;
        }
        // Sections are followed through /Prev, at most 64 of them, so a chain that loops back ends
        // with an error.
        for (int sections = 0; sections < 64; ++sections) {
            std::optional<std::size_t> prev;
            if (!section(xref, prev, why)) return false;
            if (!prev) return true;
            xref = *prev;
        }
        why = "the PDF's cross-references do not end";
        return false;
    }
    // Returns the first /Root found, which is that of the newest trailer that has one.
    std::optional<int> root() const { return root_; }
    // The object's text and its offset; none when it is not where the cross-reference says.
    std::optional<std::pair<std::string_view, std::size_t>> object(int n) const {
        const auto it = offsets_.find(n);
        // An offset past the end of the file, or one without the expected "n 0 obj" header, gives
        // none.
        if (it == offsets_.end() || it->second >= f_.size()) return std::nullopt;
        const std::string head = std::to_string(n) + " 0 obj";
        if (f_.substr(it->second, head.size()) != head) return std::nullopt;
        // The text runs to the first "endobj" after the start, which it excludes. The returned
        // offset lets callers turn positions in the text into file positions.
        const std::size_t end = f_.find("endobj", it->second);
        if (end == std::string_view::npos) return std::nullopt;
        return std::make_pair(f_.substr(it->second, end - it->second), it->second);
    }
    // The object a key of an object's text refers to ("/Key n 0 R").
    static std::optional<int> reference(std::string_view text, std::string_view key) {
        // Only the first occurrence of the key is read. Blanks, '[' and newlines after it are
        // skipped, so "/Fields [4 0 R]" gives 4, the first element. The generation must be 0 and
        // the number positive.
        std::size_t at = text.find(key);
        if (at == std::string_view::npos) return std::nullopt;
        at += key.size();
        while (at < text.size() && (text[at] == ' ' || text[at] == '[' || text[at] == '\n'))
            ++at;
        int n = 0, g = -1;
        char r = 0;
        // At most 32 characters are copied, so sscanf reads a short, terminated string.
        const std::string rest(text.substr(at, 32));
        if (std::sscanf(rest.c_str(), "%d %d %c", &n, &g, &r) != 3 || g != 0 || r != 'R' || n <= 0)
            return std::nullopt;
        return n;
    }

  private:
    // Skips white space, then reads at most 15 digits; it fails when there is no digit.
    bool number(std::size_t at, std::size_t& out) const {
        while (at < f_.size() && std::isspace(static_cast<unsigned char>(f_[at])))
            ++at;
        const std::size_t start = at;
        std::size_t v = 0;
        while (at < f_.size() && std::isdigit(static_cast<unsigned char>(f_[at])) &&
               at - start < 15)
            v = v * 10 + static_cast<std::size_t>(f_[at++] - '0');
        out = v;
        return at > start;
    }
    // Reads one cross-reference section: subsection headers "first count", each followed by count
    // entries of offset, generation and type. Only in-use entries, type "n", are kept.
    bool section(std::size_t at, std::optional<std::size_t>& prev, std::string& why) {
        if (at >= f_.size() || f_.substr(at, 4) != "xref") {
            why = "the PDF's cross-reference is not where it says";
            return false;
        }
        const std::size_t trailer = f_.find("trailer", at);
        if (trailer == std::string_view::npos) {
            why = "the PDF has no trailer";
            return false;
        }
        // The entries are everything between "xref" and the next "trailer".
        std::istringstream in(std::string(f_.substr(at + 4, trailer - at - 4)));
        long long first = 0, count = 0;
        while (in >> first >> count) {
            // A negative count, or one above ten million, ends the read.
            if (first < 0 || count < 0 || count > 10000000) {
                why = "the PDF's cross-reference cannot be read";
                return false;
            }
            for (long long k = 0; k < count; ++k) {
                std::string offset, generation, type;
                if (!(in >> offset >> generation >> type)) {
                    why = "the PDF's cross-reference cannot be read";
                    return false;
                }
                char* end = nullptr;
                const unsigned long long where = std::strtoull(offset.c_str(), &end, 10);
                if (end == offset.c_str() || *end != '\0') {
                    why = "the PDF's cross-reference cannot be read";
                    return false;
                }
                // emplace keeps an existing entry, and sections are read newest first, so each
                // object keeps its newest offset.
                if (type == "n") offsets_.emplace(static_cast<int>(first + k), where);
            }
        }
        // The trailer dictionary is taken up to the following "startxref", or to the end of the
        // file.
        const std::size_t end = f_.find("startxref", trailer);
        const std::string_view dict = f_.substr(
            trailer, end == std::string_view::npos ? std::string_view::npos : end - trailer);
        if (!root_) root_ = reference(dict, "/Root");
        // /Prev names the older section to read next; 5 skips the keyword.
        const std::size_t p = dict.find("/Prev");
        if (p != std::string_view::npos) {
            std::size_t v = 0;
            if (!number(trailer + p + 5, v)) {
                why = "the PDF's cross-reference cannot be read";
                return false;
            }
            prev = v;
        }
        return true;
    }

    std::string_view f_;
    std::map<int, std::size_t> offsets_;  // the newest definition of each object
    std::optional<int> root_;
};

}  // namespace

SignedFileCheck checkSignedPdf(std::string_view file) {
    // The checks go from cheap to costly: the header, the size, the structure, and then the
    // cryptography.
    if (file.substr(0, 5) != "%PDF-") return notSigned("not a PDF file");
    // No certificate of this program comes near this size.
    if (file.size() > (std::size_t{1} << 30)) return notSigned("too large to be a certificate");
    // The signature: the /V of the catalog's first form field.
    PdfObjects objects(file);
    std::string why;
    // read fills the object offsets and the root reference.
    if (!objects.read(why)) return notSigned(why);
    // A missing root and a root not found at its offset both count as no catalog.
    const auto catalog = objects.root() ? objects.object(*objects.root()) : std::nullopt;
    if (!catalog) return notSigned("the PDF has no catalog");
    std::optional<int> field;
    // /AcroForm may be a dictionary inside the catalog or a reference to one. The text from
    // /AcroForm on is searched, and if a reference follows the key, that object's text is used
    // instead.
    if (const std::size_t at = catalog->first.find("/AcroForm"); at != std::string_view::npos) {
        std::string_view form = catalog->first.substr(at);
        if (const std::optional<int> indirect = PdfObjects::reference(form, "/AcroForm")) {
            const auto o = objects.object(*indirect);
            if (o) form = o->first;
        }
        // Only the first entry of /Fields is used.
        field = PdfObjects::reference(form, "/Fields");
    }
    const auto fieldObject = field ? objects.object(*field) : std::nullopt;
    // The field's /V must name an object whose text contains "/Type /Sig" spelled with one blank,
    // as certificatePdf writes it.
    const std::optional<int> sig =
        fieldObject ? PdfObjects::reference(fieldObject->first, "/V") : std::nullopt;
    const auto sigObject = sig ? objects.object(*sig) : std::nullopt;
    if (!sigObject || sigObject->first.find("/Type /Sig") == std::string_view::npos)
        return notSigned("no signature in the PDF");
    const std::string_view dict = sigObject->first;
    const std::size_t rangeAt = dict.find("/ByteRange");
    const std::size_t contentsAt = dict.find("/Contents");
    if (rangeAt == std::string_view::npos || contentsAt == std::string_view::npos)
        return notSigned("the signature has no byte ranges");
    // The brackets are searched from /ByteRange on; more than 100 characters between them is
    // refused.
    const std::size_t open = dict.find('[', rangeAt), close = dict.find(']', rangeAt);
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        close - open > 100)
        return notSigned("the signature's byte ranges cannot be read");
    unsigned long long v[4] = {};
    const std::string ranges(dict.substr(open + 1, close - open - 1));
    char tail = 0;
    // Exactly four numbers are needed. The %c catches anything after the fourth, which makes
    // sscanf return 5 and rejects the ranges.
    if (std::sscanf(ranges.c_str(), "%llu %llu %llu %llu %c", &v[0], &v[1], &v[2], &v[3], &tail) !=
        4)
        return notSigned("the signature's byte ranges cannot be read");
    // The hole is exactly the signature's own hex string.
    const std::size_t lt = dict.find('<', contentsAt);
    const std::size_t gt = lt == std::string_view::npos ? lt : dict.find('>', lt);
    if (gt == std::string_view::npos) return notSigned("the signature cannot be read");
    const unsigned long long size = file.size();
    // Positions in dict are relative to the object, so sigObject->second is added. v[1] must be
    // the file position of '<' and v[2] one past '>', as certificatePdf writes them, and the
    // second range must fit inside the file.
    if (v[0] != 0 || v[1] != sigObject->second + lt || v[2] != sigObject->second + gt + 1 ||
        v[2] > size || v[3] > size - v[2])
        return notSigned("the signature's byte ranges do not hold the signature");
    std::string der;
    // These are the characters between the two brackets.
    const std::string_view digits = file.substr(v[1] + 1, v[2] - v[1] - 2);
    if (digits.size() % 2 != 0) return notSigned("the signature is not hex digits");
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return notSigned("the signature is not hex digits");
        // Each pair of digits becomes one byte. Padding zeros become zero bytes after the DER,
        // which the d2i call below leaves unread, since it parses only the encoded length.
        der +=
            static_cast<char>(std::strtol(std::string(digits.substr(i, 2)).c_str(), nullptr, 16));
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    if (cms == nullptr) return notSigned("the PDF's signature cannot be read");
    // data is the signed bytes, rebuilt from the two ranges.
    std::string data(file.substr(0, v[1]));
    data.append(file.substr(v[2], v[3]));
    SignedFileCheck r;
    // CMS_DETACHED because the content lies outside the signature, and CMS_BINARY so the bytes are
    // verified without any line-ending translation.
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    // The signature is checked against the certificate it carries; whom to trust is
    // signerTrusted()'s question.
    const bool holds =
        in != nullptr && CMS_verify(cms, nullptr, nullptr, in, nullptr,
                                    CMS_DETACHED | CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    // Clears OpenSSL's error queue so a failed check leaves nothing behind for later OpenSSL
    // calls.
    ERR_clear_error();
    STACK_OF(X509)* signers = CMS_get0_signers(cms);
    // The first signer is reported, and its details are filled even when the signature fails, so
    // the caller can show who claimed to sign.
    X509* signer =
        signers != nullptr && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
    if (signer != nullptr) signerOf(r, signer);
    STACK_OF(X509)* carried = CMS_get1_certs(cms);
    // Carried certificates other than the signer become chainDer, the intermediates that
    // signerTrusted may build a chain through.
    for (int i = 0; carried != nullptr && i < sk_X509_num(carried); ++i)
        if (signer == nullptr || X509_cmp(sk_X509_value(carried, i), signer) != 0)
            r.chainDer.push_back(derOf(sk_X509_value(carried, i)));
    // get1 returns owned copies, freed with their stack. The get0 signers are not owned, so only
    // their stack is freed.
    sk_X509_pop_free(carried, X509_free);
    sk_X509_free(signers);
    BIO_free(in);
    CMS_ContentInfo_free(cms);
    if (!holds) {
        r.verdict = SignedFileCheck::Verdict::Changed;
        r.why = "the signature does not hold over the signed bytes";
    } else if (v[2] + v[3] != size) {
        // A valid signature that does not reach the end of the file still counts as changed, for
        // example when bytes were appended after signing.
        r.verdict = SignedFileCheck::Verdict::Changed;
        r.why = "bytes were added after the signed ones";
    } else {
        r.verdict = SignedFileCheck::Verdict::Intact;
    }
    return r;
}

SignedFileCheck checkSignedJson(std::string_view file) {
    // The strict reader is used, so duplicate keys anywhere reject the file.
    const std::optional<Json> doc = JsonReader(file).document();
    if (!doc || doc->type != Json::Type::Object) return notSigned("not a signed JSON certificate");
    // The flattened serialization this program writes, and nothing besides.
    for (std::size_t i = 0; i < doc->keys.size(); ++i) {
        const std::string& key = doc->keys[i];
        // Any key other than the three, or a member that is not a string, rejects the file.
        if ((key != "payload" && key != "protected" && key != "signature") ||
            doc->values[i].type != Json::Type::String)
            return notSigned("not a signed JSON certificate (\"" + key + "\")");
    }
    const Json* payload = doc->member("payload");
    const Json* protectedPart = doc->member("protected");
    const Json* signature = doc->member("signature");
    if (payload == nullptr || protectedPart == nullptr || signature == nullptr)
        return notSigned("not a signed JSON certificate");
    // The parts are decoded from base64url; the encoded texts are kept for the signing input.
    const std::optional<std::string> headerText = stationkey::fromBase64url(protectedPart->text);
    const std::optional<std::string> sig = stationkey::fromBase64url(signature->text);
    const std::optional<std::string> content = stationkey::fromBase64url(payload->text);
    if (!headerText || !sig || !content) return notSigned("the signed JSON is not base64url");
    const std::optional<Json> header = JsonReader(*headerText).document();
    const Json* alg = header ? header->member("alg") : nullptr;
    const Json* x5c = header ? header->member("x5c") : nullptr;
    // A header naming critical extensions is refused. alg must be a string, and x5c must be a
    // non-empty array.
    if (!header || header->member("crit") != nullptr || alg == nullptr ||
        alg->type != Json::Type::String || x5c == nullptr || x5c->type != Json::Type::Array ||
        x5c->items.empty())
        return notSigned("the signed JSON carries no certificate");
    std::vector<std::string> ders;
    for (const Json& item : x5c->items) {
        // x5c entries are standard base64 DER; the first is taken as the signer and the rest as
        // its chain.
        const std::optional<std::string> der =
            item.type == Json::Type::String ? stationkey::fromBase64(item.text) : std::nullopt;
        if (!der) return notSigned("the certificate the JSON carries cannot be read");
        ders.push_back(*der);
    }
    Cert cert = certOfDer(ders[0]);
    if (!cert) return notSigned("the certificate the JSON carries cannot be read");
    SignedFileCheck r;
    signerOf(r, cert.get());
    r.chainDer.assign(ders.begin() + 1, ders.end());
    // The decoded payload is returned whatever the verdict, so callers must read the verdict
    // before trusting it.
    r.payload = *content;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    std::string sigDer;
    // An ES256 signature is 64 bytes: r and then s, each 32 bytes big-endian. EVP verification
    // takes DER, so the pair is rebuilt as an ECDSA_SIG and encoded.
    if (alg->text == "ES256" && key != nullptr && EVP_PKEY_is_a(key, "EC") && sig->size() == 64) {
        ECDSA_SIG* es = ECDSA_SIG_new();
        BIGNUM* rr = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig->data()), 32, nullptr);
        BIGNUM* ss =
            BN_bin2bn(reinterpret_cast<const unsigned char*>(sig->data()) + 32, 32, nullptr);
        // On success ECDSA_SIG_set0 takes ownership of rr and ss, so they are freed by hand only
        // on failure.
        if (es != nullptr && ECDSA_SIG_set0(es, rr, ss) == 1) {
            unsigned char* out = nullptr;
            const int n = i2d_ECDSA_SIG(es, &out);
            if (n > 0) sigDer.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
            OPENSSL_free(out);
        } else {
            BN_free(rr);
            BN_free(ss);
        }
        ECDSA_SIG_free(es);
    } else if (alg->text == "RS256" && key != nullptr && EVP_PKEY_is_a(key, "RSA")) {
        // RS256 signatures are used as they are.
        sigDer = *sig;
    } else {
        return notSigned("the signed JSON's algorithm is not one this program checks");
    }
    // Verification uses SHA-256 for either algorithm over the encoded protected part and payload
    // joined by '.'. An empty sigDer, left by a failed ES256 conversion, counts as not holding.
    const std::string input = protectedPart->text + "." + payload->text;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool holds =
        md != nullptr && !sigDer.empty() &&
        EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sigDer.data()), sigDer.size(),
                         reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(md);
    ERR_clear_error();
    r.verdict = holds ? SignedFileCheck::Verdict::Intact : SignedFileCheck::Verdict::Changed;
    if (!holds) r.why = "the signature does not hold over the content";
    return r;
}

namespace {

// Whether a certificate may sign documents: not a CA, its key usage (where it says) for
// signatures, its extended key usage (where it says) one that covers documents.
bool signsDocuments(X509* x, std::string& why) {
    // X509_check_ca returns nonzero for any certificate that can act as a CA.
    if (X509_check_ca(x) != 0) {
        why = "the signer's certificate is a CA's";
        return false;
    }
    const std::uint32_t flags = X509_get_extension_flags(x);
    // Key usage, when present, must allow digital signature or non-repudiation.
    if ((flags & EXFLAG_KUSAGE) != 0 &&
        (X509_get_key_usage(x) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0) {
        why = "the signer's certificate is not for signatures";
        return false;
    }
    if ((flags & EXFLAG_XKUSAGE) != 0) {
        // S/MIME or any-purpose extended usage is accepted at once; otherwise the list must
        // contain the one OID compared below.
        if ((X509_get_extended_key_usage(x) & (XKU_SMIME | XKU_ANYEKU)) != 0) return true;
        bool documents = false;
        auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
            X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr));
        for (int i = 0; eku != nullptr && i < sk_ASN1_OBJECT_num(eku); ++i) {
            char oid[80] = {};
            // The OID is written in dotted numeric form, because the last argument of 1 asks for
            // numbers, not names.
            OBJ_obj2txt(oid, sizeof oid, sk_ASN1_OBJECT_value(eku, i), 1);
            documents = documents || std::string(oid) == "1.3.6.1.5.5.7.3.36";
        }
        // The decoded usage list is owned here and freed.
        sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
        if (!documents) {
            why = "the signer's certificate is not for signing documents";
            return false;
        }
    }
    return true;
}

}  // namespace

bool signerTrusted(const SignedFileCheck& check, std::string_view trustFile, std::string& why) {
    // The signer's DER comes from a SignedFileCheck; a check that found no signer leaves it empty,
    // and reading it fails here.
    Cert signer = certOfDer(check.signerDer);
    if (!signer) {
        why = "the signer's certificate cannot be read";
        return false;
    }
    std::vector<Cert> trusted;
    BIO* in = BIO_new_mem_buf(trustFile.data(), static_cast<int>(trustFile.size()));
    // PEM certificates are read until the first that fails; the error that ends the loop is
    // cleared just below.
    while (X509* x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr))
        trusted.emplace_back(x);
    BIO_free(in);
    ERR_clear_error();
    // A file with no PEM certificate is tried as a single DER certificate.
    if (trusted.empty())
        if (Cert x = certOfDer(trustFile)) trusted.push_back(std::move(x));
    if (trusted.empty()) {
        why = "the trust file holds no certificate";
        return false;
    }
    // The signer's own certificate, byte for byte: trusted as it stands.
    for (const Cert& t : trusted)
        if (X509_cmp(t.get(), signer.get()) == 0) return true;
    // Reached only without an exact match, so a certificate listed as it stands never faces these
    // usage checks.
    if (!signsDocuments(signer.get(), why)) return false;
    // Or one issued under the organisation's certificates, through the ones the file carries.
    // Dates are not checked against today: a file signed while its certificate was valid
    // stays checkable after it expires.
    X509_STORE* store = X509_STORE_new();
    for (const Cert& t : trusted)
        X509_STORE_add_cert(store, t.get());
    // PARTIAL_CHAIN lets any trusted certificate end the chain, not only a self-signed root.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    std::vector<Cert> carried;
    // Carried certificates that do not parse are skipped. The stack borrows the pointers, and
    // carried keeps them alive until verification is done.
    for (const std::string& der : check.chainDer)
        if (Cert x = certOfDer(der)) {
            sk_X509_push(untrusted, x.get());
            carried.push_back(std::move(x));
        }
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    const bool ok = ctx != nullptr &&
                    X509_STORE_CTX_init(ctx, store, signer.get(), untrusted) == 1 &&
                    X509_verify_cert(ctx) == 1;
    // why gets OpenSSL's text for the verification error.
    if (!ok && ctx != nullptr) why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    // Only the stack is freed, not its certificates, which carried owns.
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    ERR_clear_error();
    return ok;
}

}  // namespace mx40d
