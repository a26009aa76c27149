/*
 * Checks PdfWriter's output byte for byte against a golden document that the test rebuilds from
 * the layout rules. The layout is fixed objects 1 to 8 and 11, then three objects per page, then
 * catalog 9, page tree 10, the cross reference table and the trailer. Text can reach the writer as
 * an input stream, as a string_view, or through a callback that hands it over in pieces, and all
 * three must give the same bytes. pdfOf drives the writer and pageLines reads each page's content
 * lines back out, so paging, separators, escaping and offsets can be checked one by one. When qpdf
 * and pdftotext are installed, real readers must also accept the files.
 */
#include "reports/PdfWriter.h"

#include <gtest/gtest.h>

#include <ctime>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/Text.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace mx40d::testing;

namespace mx40d {
namespace {

// The last field is the UTC offset in minutes, which becomes "+01'00'" in the golden creation
// date.
const LocalTime kNow{2026, 12, 10, 9, 5, 7, 4, 60};  // Central European Time

// Writes from an input stream and records any failed write without stopping, so the output can
// still be compared. The page count is stored only when pages is not null.
std::string pdfOf(const std::string& text, int* pages = nullptr) {
    std::istringstream in(text);
    std::ostringstream out;
    PdfWriter w(in, out, kNow);
    EXPECT_TRUE(w.write());
    if (pages) *pages = w.pageCount();
    return out.str();
}

// The content lines ("T* (...) Tj") of each page, in order.
std::vector<std::vector<std::string>> pageLines(const std::string& pdf) {
    // Each "BT\n" opens one page's text and the next "ET\nendstream" closes it. Lines starting
    // with "T* (" lose that 4-character prefix and the 4-character ") Tj" suffix, so "T* (ab) Tj"
    // yields "ab".
    std::vector<std::vector<std::string>> pages;
    for (std::size_t at = 0; (at = pdf.find("BT\n", at)) != std::string::npos;) {
        std::size_t end = pdf.find("ET\nendstream", at);
        pages.emplace_back();
        std::istringstream in(pdf.substr(at, end - at));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("T* (", 0) == 0) pages.back().push_back(line.substr(4, line.size() - 8));
        // The search continues after this page's end, so each content stream is visited once.
        at = end;
    }
    return pages;
}

// The whole document for pages of content lines (escaped as they appear), put together from
// the fixed objects and the rules for pages, cross references and trailer.
std::string documentGolden(const std::vector<std::vector<std::string>>& pages) {
    // off records where each object starts, keyed by object number. Objects are written out of
    // numeric order, with pages before 9 and 10, while the cross reference table lists them by
    // number.
    std::string f;
    std::map<int, std::size_t> off;
    auto obj = [&](int n, const std::string& s) {
        off[n] = f.size();
        f += s;
    };
    f += "%PDF-1.2\n%\xE2\xE3\xCF\xD3\n";
    obj(1, "1 0 obj\n  <<\n  /A\n    <<\n    /S /URI\n    /URI (http:)\n    >>\n  >>\nendobj\n");
    obj(2, "2 0 obj\n  <<\n  /A\n    <<\n    /S /URI\n    /URI (http:/)\n    >>\n  >>\nendobj\n");
    obj(3,
        "3 0 obj\n  <<\n  /CreationDate (D:20261210090507+01'00')\n  /Producer (HDD Duplicator)\n"
        "  /Title (HDD Duplicator Log Infomation)\n  >>\nendobj\n");
    obj(4, "4 0 obj\n  <<\n  /Type /Encoding\n  /Differences [ 0 /.notdef ]\n  >>\nendobj\n");
    obj(5,
        "5 0 obj\n  <<\n  /Type /Font\n  /Subtype /Type1\n  /Name /F1\n  /Encoding 4 0 R\n  "
        "/BaseFont /Courier\n  >>\nendobj\n");
    obj(6,
        "6 0 obj\n  <<\n  /BaseFont /MingStd\n  /Type /Font\n  /Subtype /Type0\n  /Name /F2\n  "
        "/Encoding /ETen-B5-H\n  /DescendantFonts [ 7 0 R ]\n  >>\nendobj\n");
    obj(7,
        "7 0 obj\n  <<\n  /BaseFont /MingStd\n  /Type /Font\n  /Subtype /CIDFontType2\n  "
        "/FontDescriptor 8 0 R\n  /CIDSystemInfo\n    <<\n    /Registry (Adobe)\n    /Ordering "
        "(CNS1)\n    /Supplement 0\n    >>\n  /DW 1000\n  /W [ 13000 14000 500 ]\n  >>\nendobj\n");
    obj(8,
        "8 0 obj\n  <<\n  /FontName /MingStd\n  /Type /FontDescriptor\n  /FontBBox [ 0 -99 500 "
        "401 ]\n  >>\nendobj\n");
    obj(11,
        "11 0 obj\n  <<\n  /Font\n    <<\n    /F1 5 0 R\n    /F2 6 0 R\n    >>\n  /ProcSet [ /PDF "
        "/Text ]\n  /XObject\n    <<\n    >>\n  >>\nendobj\n");
    // Each page: its page object, its content stream, the stream's length.
    int n = 11;
    // n starts at 11, so the first page uses objects 12, 13 and 14 and page k starts at 12 + 3(k -
    // 1). Two pages end with n = 17.
    std::string kids;
    for (const auto& page : pages) {
        const int at = n + 1;
        kids += std::to_string(at) + " 0 R ";
        obj(at, std::to_string(at) +
                    " 0 obj\n  <<\n  /Type /Page\n  /Parent 10 0 R\n  /Resources 11 0 R\n"
                    "  /Contents " +
                    std::to_string(at + 1) + " 0 R\n  /Rotate 0\n  >>\nendobj\n");
        // Every page selects font F1 at size 9, places the text at 30,600 and sets a leading of
        // 11. Each line then moves down one line with T* before it is drawn.
        std::string stream = "BT\n/F1 9 Tf\n1 0 0 1 30 600 Tm\n11 TL\n";
        for (const std::string& line : page)
            stream += "T* (" + line + ") Tj\n";
        stream += "ET\n";
        // The stream's Length points to the next object, which holds the stream's byte count from
        // BT through the LF after ET.
        obj(at + 1, std::to_string(at + 1) + " 0 obj\n  <<\n  /Length " + std::to_string(at + 2) +
                        " 0 R\n  >>\nstream\n" + stream + "endstream\nendobj\n");
        obj(at + 2,
            std::to_string(at + 2) + " 0 obj\n" + std::to_string(stream.size()) + "\nendobj\n");
        n = at + 2;
    }
    // The catalog and page tree are written after all pages, and the page tree lists every page
    // object and the page count.
    obj(9, "9 0 obj<< /Type /Catalog /Pages 10 0 R >>endobj\n");
    obj(10, "10 0 obj<< /Type/Pages/Count " + std::to_string(pages.size()) +
                " /MediaBox [ 0 0 900 637 ] /Kids [ " + kids + "] >>endobj\n");
    std::size_t xref = f.size();
    // The table covers objects 0 to n. Entry 0 is the free-list head and every entry is exactly 20
    // bytes long.
    f += "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f \n";
    for (int i = 1; i <= n; ++i)
        f += cformat("%010zu 00000 n \n", off[i]);
    // Size is n + 1 because object 0 is counted, and startxref gives the offset of the word xref.
    f += "trailer\n<<\n  /Size " + std::to_string(n + 1) +
         "\n  /Root 9 0 R\n  /Info 3 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return f;
}

std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// Empty text still makes one page. Its only content line is the empty line read at the end, so the
// objects run from 1 to 14.
TEST(PdfWriter, EmptyTextIsOnePageOfObjects1To14) {
    int pages = 0;
    EXPECT_EQ(pdfOf("", &pages), documentGolden({{""}}));
    EXPECT_EQ(pages, 1);
}

// A text with escapes, a line longer than one piece and two separators, read as a stream, in
// place and in pieces: the document, byte for byte.
TEST(PdfWriter, ATextOfTwoPagesIsTheDocumentOfItsRules) {
    // The 600-character line is cut into pieces of 511 and 89. The first separator stays on page
    // 1, the second separator ends it, and "end" together with the final empty line fills page 2.
    const std::string sep(10, '=');
    const std::string text = "a(b)\\c\r\n" + std::string(600, 'x') + "\r\nline 1\r\n" + sep +
                             "\r\ntail (1)\r\n" + sep + "\r\nend";
    const std::string want = documentGolden({
        {"a\\(b\\)\\\\c", std::string(511, 'x'), std::string(89, 'x'), "line 1", sep,
         "tail \\(1\\)", sep},
        {"end", ""},
    });
    EXPECT_EQ(pdfOf(text), want);
    std::ostringstream inPlace, inPieces;
    // The same text given as a string_view must give the same document.
    ASSERT_TRUE(PdfWriter(std::string_view(text), inPlace, kNow).write());
    EXPECT_EQ(inPlace.str(), want);
    std::size_t at = 0;
    // The callback hands over 5-character pieces and returns false once the text is used up.
    ASSERT_TRUE(PdfWriter(
                    [&](std::string& piece) {
                        if (at >= text.size()) return false;
                        piece.append(text, at, 5);
                        at += 5;
                        return true;
                    },
                    inPieces, kNow)
                    .write());
    EXPECT_EQ(inPieces.str(), want);
}

// Builds n numbered lines, each ending in CRLF.
std::string lines(int n, const char* prefix = "line ") {
    std::string t;
    for (int i = 1; i <= n; ++i)
        t += prefix + std::to_string(i) + "\r\n";
    return t;
}

// The creation date carries the zone the report was made in, so every reader shows the time
// it was made.
TEST(PdfWriter, CreationDateCarriesTheRealZone) {
    // An offset of 0 becomes "Z". Other offsets become a sign, two-digit hours and minutes, each
    // followed by an apostrophe, so -570 becomes "-09'30'".
    struct Case {
        int offset;
        const char* zone;
    };
    for (const Case& c : {Case{0, "Z"}, Case{60, "+01'00'"}, Case{-300, "-05'00'"},
                          Case{330, "+05'30'"}, Case{-570, "-09'30'"}, Case{840, "+14'00'"}}) {
        LocalTime t = kNow;
        t.utcOffsetMinutes = c.offset;
        std::ostringstream out;
        ASSERT_TRUE(PdfWriter(std::string_view(), out, t).write());
        EXPECT_NE(out.str().find(std::string("/CreationDate (D:20261210090507") + c.zone + ")"),
                  std::string::npos)
            << c.zone;
    }
    // The system clock's own zone comes along.
    const LocalTime now = SystemClock().localTime();
    // tm_gmtoff is in seconds, so dividing by 60 gives minutes, and an offset of 3600 seconds
    // should read 60.
    std::tm tm{};
    const std::time_t tt = std::time(nullptr);
    localtime_r(&tt, &tm);
    EXPECT_EQ(now.utcOffsetMinutes, static_cast<int>(tm.tm_gmtoff / 60));
}

// Pages hold 50 lines. In these cases the first separator does not end a page, but each later one
// does, right after it is written.
TEST(PdfWriter, PagesAndSeparators) {
    const std::string sep(10, '=');
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::size_t> pageSizes;  // content lines per page, final empty line included
    } cases[] = {
        {"120 lines", lines(120), {50, 50, 21}},
        {"50 lines", lines(50), {50, 1}},
        {"first separator counts as a line",
         sep + "\r\n" + lines(10) + sep + "\r\n" + lines(3),
         {12, 4}},
        {"separator at line 50 of page 2",
         lines(49) + sep + "\n" + lines(49) + sep + "\n",
         {50, 50, 1}},
        {"report-like",
         lines(5) + std::string(155, '=') + "\r\n" + lines(3) + sep + "\r\n" + lines(2) + sep +
             "\r\n",
         {10, 3, 1}},
        {"long line pieces", std::string(511, 'a') + "\n" + std::string(600, 'b'), {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int pages = 0;
        auto got = pageLines(pdfOf(c.text, &pages));
        ASSERT_EQ(got.size(), c.pageSizes.size());
        EXPECT_EQ(pages, static_cast<int>(c.pageSizes.size()));
        for (std::size_t p = 0; p < got.size(); ++p)
            EXPECT_EQ(got[p].size(), c.pageSizes[p]);
        EXPECT_EQ(got.back().back(), "");  // the read at the end is an empty line
    }
    // A line of exactly 511 characters fills a whole piece, and its line end is then read as an
    // empty line. The 600-character line gives 511 and 89 with no empty line between them.
    auto pieces = pageLines(pdfOf(std::string(511, 'a') + "\n" + std::string(600, 'b')))[0];
    EXPECT_EQ(pieces, (std::vector<std::string>{std::string(511, 'a'), "", std::string(511, 'b'),
                                                std::string(89, 'b'), ""}));
}

// A text handed over piece by piece, cut anywhere (between CR and LF, inside a long line, into
// empty pieces), makes the document the whole text makes.
TEST(PdfWriter, TextInPiecesMakesTheSameDocument) {
    // The texts cover no text at all, a last line without a line end, escapes and separators over
    // two pages, and lines at and around multiples of 511.
    const std::string texts[] = {
        "",
        "one line without its end",
        "a(b)\r\nc\\d\r\n\r\n" + std::string(10, '=') + "\r\n" + lines(60) + std::string(10, '='),
        std::string(511, 'a') + "\n" + std::string(1022, 'b') + "\r\n" + std::string(1023, 'c'),
        std::string(511, 'x') + "\r\n\r\n",
    };
    for (const std::string& text : texts) {
        std::ostringstream whole;
        ASSERT_TRUE(PdfWriter(std::string_view(text), whole, kNow).write());
        EXPECT_EQ(pdfOf(text), whole.str()) << "read as a stream";
        // Cuts of 1, 2 and 7 split CRLF pairs and escapes, 511 and 512 straddle the piece limit,
        // and size + 1 hands over the whole text at once.
        for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{7},
                                      std::size_t{511}, std::size_t{512}, text.size() + 1}) {
            SCOPED_TRACE(std::to_string(text.size()) + " characters in pieces of " +
                         std::to_string(cut));
            std::size_t at = 0;
            bool empty = false, ended = false;
            // The source alternates an empty piece with a real one and returns false only at the
            // end. The writer must stop calling it after that first false.
            const auto source = [&](std::string& piece) {
                if (ended) ADD_FAILURE() << "asked again after the end";
                // Sets ended and returns false, so a later call is reported as a failure.
                if (at >= text.size()) return !(ended = true);
                // Every other call gives an empty piece, which must not end the text.
                if ((empty = !empty)) return true;
                // A cut near the end may take fewer than cut characters, because append stops at
                // the end of the text.
                piece.append(text, at, cut);
                at += cut;
                return true;
            };
            std::ostringstream pieces;
            ASSERT_TRUE(PdfWriter(source, pieces, kNow).write());
            EXPECT_EQ(pieces.str(), whole.str());
        }
    }
}

TEST(PdfWriter, StringsAreEscapedAndLineEndsStayOut) {
    // "(" alone on a line becomes "\(", and the CRLF line ends appear nowhere in the content.
    auto got = pageLines(pdfOf("a(b)c\\d\r\n(\r\n"))[0];
    EXPECT_EQ(got, (std::vector<std::string>{"a\\(b\\)c\\\\d", "\\(", ""}));
    // Lines of nothing but special characters, and two in one run of sixteen.
    EXPECT_EQ(pageLines(pdfOf(std::string(37, '(') + "\n"))[0][0], repeat("\\(", 37));
    // Twenty backslashes become forty, so every backslash is doubled, including in runs.
    EXPECT_EQ(pageLines(pdfOf(std::string(20, '\\') + "\n"))[0][0], repeat("\\\\", 20));
    // A lone CR inside a line is written as the two characters "\r", and only the LF ends the
    // line.
    EXPECT_EQ(pageLines(pdfOf("abc)defghij(klmnopq\rrs\n"))[0][0], "abc\\)defghij\\(klmnopq\\rrs");
    // Long lines are scanned sixteen and eight characters at a time: a special character in
    // every place of every line up to forty characters, a CR inside a line too, is escaped the
    // same.
    for (std::size_t length = 1; length <= 40; ++length) {
        // The checks cover 820 positions times 4 characters. The trailing "y" keeps a CR out of
        // the last place, so it can never be read as part of a CRLF.
        for (std::size_t at = 0; at < length; ++at) {
            for (const char special : {'(', ')', '\\', '\r'}) {
                std::string line(length, 'x');
                line[at] = special;
                std::string want(length, 'x');
                want.replace(at, 1, special == '\r' ? "\\r" : std::string{'\\', special});
                EXPECT_EQ(pageLines(pdfOf(line + "y\n"))[0][0], want + "y")
                    << length << " " << at << " " << special;
            }
        }
    }
}

TEST(PdfWriter, CrossReferenceAndTrailer) {
    int pages = 0;
    std::string pdf = pdfOf(lines(120), &pages);
    // 120 lines make 3 pages, so n = 20 and Size must be 21.
    const int n = 11 + 3 * pages;
    // Adding 1 skips the LF, so xref points at the word xref itself.
    std::size_t xref = pdf.find("\nxref\n") + 1;
    // Adding 10 skips "startxref\n" and lands on the stored offset.
    std::size_t start = pdf.rfind("startxref\n") + 10;
    EXPECT_EQ(std::stoull(pdf.substr(start)), xref);
    EXPECT_NE(pdf.find("  /Size " + std::to_string(n + 1) + "\n"), std::string::npos);
    std::istringstream in(pdf.substr(xref));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    EXPECT_EQ(line, "0 " + std::to_string(n + 1));
    // The table starts after "xref\n", which is 5 bytes, and after the "0 n+1" line and its LF. It
    // holds n + 1 entries of 20 bytes each.
    std::string table = pdf.substr(xref + 5 + line.size() + 1, 20 * (n + 1));
    for (int i = 0; i <= n; ++i) {
        std::string entry = table.substr(20 * i, 20);
        // Every entry ends with a space and an LF, at bytes 18 and 19.
        EXPECT_EQ(entry.substr(18), " \n");
        if (i == 0) continue;
        // Each in-use entry must point at the start of "i 0 obj" for its own number.
        std::size_t at = std::stoull(entry.substr(0, 10));
        EXPECT_EQ(pdf.compare(at, std::to_string(i).size() + 6, std::to_string(i) + " 0 obj"), 0)
            << "object " << i;
    }
    // Stream lengths count from BT through the LF after ET.
    std::size_t s = pdf.find("stream\nBT") + 7;
    // s is just past "stream\n" and e is past "ET\n". The first page's length sits in object 14
    // and must equal e - s.
    std::size_t e = pdf.find("ET\nendstream", s) + 3;
    EXPECT_NE(pdf.find("14 0 obj\n" + std::to_string(e - s) + "\nendobj\n"), std::string::npos);
}

TEST(PdfWriter, RealReadersAcceptTheDocuments) {
    // Skipped rather than failed where the external tools are not installed.
    if (!haveTool("qpdf") || !haveTool("pdftotext")) GTEST_SKIP() << "qpdf/pdftotext missing";
    fs::path dir = freshTestDir("pdf-test");
    struct Case {
        const char* name;
        std::string text;
        int pages;
    } cases[] = {
        {"empty", "", 1},
        {"parens", "Model (x) [a\\b] ((\r\nend)\r\n", 1},
        {"500 pages", lines(500 * 50 - 1), 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path txt = dir / "in.txt", pdf = dir / "out.pdf";
        std::ofstream(txt, std::ios::binary) << c.text;
        ASSERT_TRUE(convert_Text_to_PDF(txt, pdf, kNow));
        bool ok = false;
        std::string check = runCommand("qpdf --check " + pdf.string() + " 2>&1", &ok);
        EXPECT_TRUE(ok) << check;
        std::string pages = runCommand("qpdf --show-npages " + pdf.string(), &ok);
        EXPECT_EQ(std::stoi(pages), c.pages);
        if (c.pages == 1) {
            std::string text = runCommand("pdftotext -layout " + pdf.string() + " -", &ok);
            std::string want = c.text;
            // CRs are removed so the expected text uses only the LF line ends that pdftotext
            // prints.
            for (std::size_t at; (at = want.find('\r')) != std::string::npos;)
                want.erase(at, 1);
            EXPECT_NE(text.find(want.substr(0, want.find('\n'))), std::string::npos) << text;
            if (!want.empty()) {
                EXPECT_NE(text.find("end)"), std::string::npos) << text;
            }
        }
    }
    // A missing input yields false and creates no output file. An output folder that does not
    // exist also yields false.
    EXPECT_FALSE(convert_Text_to_PDF(dir / "missing.txt", dir / "x.pdf", kNow));
    EXPECT_FALSE(fs::exists(dir / "x.pdf"));
    EXPECT_FALSE(convert_Text_to_PDF(dir / "in.txt", dir / "no" / "x.pdf", kNow));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mx40d
