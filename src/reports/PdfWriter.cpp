/*
 * Turns report text into a PDF 1.2 document. Fixed objects 1–8 and 11 come first, then three
 * objects per page numbered from 12: the page, its content stream and that stream's length. After
 * them come the catalog 9, the page tree 10, the cross-reference table and the trailer. The text
 * comes from a string_view, from an istream read in 64 KiB pieces, or from a TextSource callback,
 * and takeMore and nextLine walk it line by line. Output gathers in out_ and goes to the stream at
 * 1 MiB. offsets_ stores each object's absolute offset (flushed_ + out_.size()) for the table.
 */
#include "reports/PdfWriter.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/Text.h"
#include "reports/Appenders.h"

namespace mx40d {

// For example, -330 minutes gives m = 330 and "-05'30'", and 60 gives "+01'00'"; the % 100 keeps
// the hours to two digits.
std::string pdfZone(int utcOffsetMinutes) {
    if (utcOffsetMinutes == 0) return "Z";
    const int m = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
    return cformat("%c%02d'%02d'", utcOffsetMinutes < 0 ? '-' : '+', m / 60 % 100, m % 60);
}

namespace {

// A line as a PDF string operand: parentheses and backslashes escaped, CR as \r. Runs of
// other characters go out in one piece.
constexpr std::array<bool, 256> kPdfSpecial = [] {
    // Only these four bytes are marked; every other byte is copied unchanged.
    std::array<bool, 256> t{};
    for (const unsigned char c : {'(', ')', '\\', '\r'})
        t[c] = true;
    return t;
}();

// Whether any of the eight bytes in `w` is one of the special characters (each byte compared
// at once: a byte equal to c gives a zero byte in w ^ c...c, which the subtraction reveals).
inline bool anySpecial(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    // A matching byte becomes zero after the XOR. Subtracting kOnes borrows it to 0xFF, ~v keeps
    // its high bit, and kHighs masks the rest. Only whether the result is nonzero is used, and
    // that answers exactly whether some byte matched.
    const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    return (zeroByte(w ^ (kOnes * '(')) | zeroByte(w ^ (kOnes * ')')) |
            zeroByte(w ^ (kOnes * '\\')) | zeroByte(w ^ (kOnes * '\r'))) != 0;
}

void appendPdfString(std::string& out, std::string_view line) {
    const auto* const p = reinterpret_cast<const unsigned char*>(line.data());
    // `i` is the start of the current plain run, and `run` is moved forward to the next special
    // byte in steps of 16, then 8, then 1.
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t run = i;
#if defined(__SSE2__)
        // Sixteen characters compared at once, straight to the first special one.
        const __m128i open = _mm_set1_epi8('('), close = _mm_set1_epi8(')'),
                      backslash = _mm_set1_epi8('\\'), cr = _mm_set1_epi8('\r');
        for (; run + 16 <= line.size(); run += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + run));
            const __m128i hit =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, cr)));
            if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
                // The mask has one bit per byte of the block, so its lowest set bit is the offset
                // of the first match. For example, mask 0b100000 moves run forward by 5.
                run += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
                break;
            }
        }
#endif
        // Eight plain characters at a time, then one by one up to the next special one.
        for (std::uint64_t w = 0; run + 8 <= line.size(); run += 8) {
            std::memcpy(&w, p + run, 8);
            // On a hit, run stays at the start of that 8-byte block, and the byte loop below finds
            // the exact position.
            if (anySpecial(w)) break;
        }
        while (run < line.size() && !kPdfSpecial[p[run]])
            ++run;
        out.append(line.data() + i, run - i);
        // The run reached the end of the line, so no special byte is pending.
        if (run == line.size()) break;
        if (line[run] == '\r') {
            out += "\\r";
        } else {
            // For example, "a(b" is written as "a\(b".
            out += '\\';
            out += line[run];
        }
        i = run + 1;
    }
}

bool isSeparator(std::string_view line) {
    // substr clamps the length, so a line shorter than ten characters never matches.
    return line.substr(0, 10) == "==========";
}

}  // namespace

PdfWriter::PdfWriter(std::istream& text, std::ostream& pdf, const LocalTime& now)
    : more_([&text](std::string& piece) {
          // Each call appends at most 64 KiB to `piece` and trims it back to the bytes actually
          // read. It returns false once a read yields nothing. The stream is captured by reference
          // and must outlive the writer.
          constexpr std::size_t kChunk = 64 * 1024;
          const std::size_t had = piece.size();
          piece.resize(had + kChunk);
          text.read(piece.data() + had, kChunk);
          const auto n = static_cast<std::size_t>(text.gcount());
          piece.resize(had + n);
          return n > 0;
      }),
      pdf_(pdf),
      now_(now) {}

PdfWriter::PdfWriter(std::string_view text, std::ostream& pdf, const LocalTime& now)
    : text_(text), pdf_(pdf), now_(now) {}

PdfWriter::PdfWriter(TextSource text, std::ostream& pdf, const LocalTime& now)
    : more_(std::move(text)), pdf_(pdf), now_(now) {}

// Drops what was read and appends the next piece of the text; false at its end.
bool PdfWriter::takeMore() {
    if (!more_) return false;
    // The consumed prefix is dropped so the buffer holds only unread text; at_ moves to 0 to
    // match.
    buffer_.erase(0, at_);
    at_ = 0;
    const std::size_t had = buffer_.size();
    // A source that returns true but adds nothing is asked again, until it adds bytes or returns
    // false.
    while (buffer_.size() == had) {
        if (!more_(buffer_)) {
            more_ = nullptr;  // the text is all given: the source is not asked again
            break;
        }
    }
    // Re-pointed at the buffer, because appending may have moved its storage.
    text_ = buffer_;
    return buffer_.size() > had;
}

// The next line without its line break (a CR before the LF goes with it). A line longer than
// kMaxLine comes back in pieces; a line of an exact multiple of kMaxLine characters is followed
// by an empty piece, where its line break was. The line stays valid until the next call.
bool PdfWriter::nextLine(std::string_view& line) {
    if (!havePending_) {
        std::size_t lf = text_.find('\n', at_);
        while (lf == std::string_view::npos) {
            // takeMore moves at_ to 0, so the search resumes after the bytes already scanned
            // rather than rescanning them.
            const std::size_t searched = text_.size() - at_;
            if (!takeMore()) break;
            lf = text_.find('\n', at_ + searched);
        }
        // A last line without a line break is still returned; only an empty remainder ends the
        // text.
        if (lf == std::string_view::npos && at_ >= text_.size()) return false;
        restEndsLine_ = lf != std::string_view::npos;
        const std::size_t stop = restEndsLine_ ? lf : text_.size();
        rest_ = text_.substr(at_, stop - at_);
        at_ = restEndsLine_ ? lf + 1 : text_.size();
        // The CR is removed only when an LF ended the line; a CR at the very end of the text stays
        // in the line.
        if (restEndsLine_ && !rest_.empty() && rest_.back() == '\r') rest_.remove_suffix(1);
        havePending_ = true;
    }
    // Take a line of 2×kMaxLine characters ending in LF. It comes out as two full pieces and then
    // an empty one. Without the LF, the second piece has exactly kMaxLine characters with
    // restEndsLine_ false, so it is the last piece.
    if (rest_.size() < kMaxLine || (rest_.size() == kMaxLine && !restEndsLine_)) {
        line = rest_;
        havePending_ = false;
        return true;
    }
    line = rest_.substr(0, kMaxLine);
    rest_.remove_prefix(kMaxLine);
    return true;
}

void PdfWriter::flush() {
    pdf_.write(out_.data(), static_cast<std::streamsize>(out_.size()));
    // flushed_ counts bytes already written, so offsets taken later stay absolute in the file.
    flushed_ += out_.size();
    out_.clear();
}

void PdfWriter::put(std::string_view s) {
    out_ += s;
    if (out_.size() >= (1u << 20)) flush();
}

void PdfWriter::putNumber(std::uint64_t v, int width) {
    // This writes straight into out_ without the size check, and the next put or line append
    // flushes it.
    appenders::number(out_, v, width);
}

void PdfWriter::putObjectStart(int object) {
    // Grown on demand for page objects; slot 0 stays unused, since the table's entry 0 is written
    // by hand.
    if (offsets_.size() <= static_cast<std::size_t>(object)) offsets_.resize(object + 1, 0);
    offsets_[object] = flushed_ + out_.size();
}

bool PdfWriter::write() {
    // Slots 0–11 cover the fixed objects; page objects extend the vector.
    offsets_.assign(12, 0);
    put("%PDF-1.2\n");
    put("%\xE2\xE3\xCF\xD3\n");
    putObjectStart(1);
    put("1 0 obj\n  <<\n  /A\n    <<\n    /S /URI\n    /URI (http:)\n    >>\n  >>\nendobj\n");
    putObjectStart(2);
    put("2 0 obj\n  <<\n  /A\n    <<\n    /S /URI\n    /URI (http:/)\n    >>\n  >>\nendobj\n");
    putObjectStart(3);
    put(cformat(
        "3 0 obj\n  <<\n  /CreationDate (D:%04d%02d%02d%02d%02d%02d%s)\n"
        "  /Producer (%s)\n  /Title (%s)\n  >>\nendobj\n",
        now_.year, now_.month, now_.day, now_.hour, now_.minute, now_.second,
        pdfZone(now_.utcOffsetMinutes).c_str(), "HDD Duplicator", "HDD Duplicator Log Infomation"));
    putObjectStart(4);
    put("4 0 obj\n  <<\n  /Type /Encoding\n  /Differences [ 0 /.notdef ]\n  >>\nendobj\n");
    putObjectStart(5);
    put("5 0 obj\n  <<\n  /Type /Font\n  /Subtype /Type1\n  /Name /F1\n  /Encoding 4 0 R\n"
        "  /BaseFont /Courier\n  >>\nendobj\n");
    putObjectStart(6);
    put("6 0 obj\n  <<\n  /BaseFont /MingStd\n  /Type /Font\n  /Subtype /Type0\n  /Name /F2\n"
        "  /Encoding /ETen-B5-H\n  /DescendantFonts [ 7 0 R ]\n  >>\nendobj\n");
    putObjectStart(7);
    put("7 0 obj\n  <<\n  /BaseFont /MingStd\n  /Type /Font\n  /Subtype /CIDFontType2\n"
        "  /FontDescriptor 8 0 R\n  /CIDSystemInfo\n    <<\n    /Registry (Adobe)\n"
        "    /Ordering (CNS1)\n    /Supplement 0\n    >>\n  /DW 1000\n"
        "  /W [ 13000 14000 500 ]\n  >>\nendobj\n");
    putObjectStart(8);
    put("8 0 obj\n  <<\n  /FontName /MingStd\n  /Type /FontDescriptor\n"
        "  /FontBBox [ 0 -99 500 401 ]\n  >>\nendobj\n");
    putObjectStart(11);
    put("11 0 obj\n  <<\n  /Font\n    <<\n    /F1 5 0 R\n    /F2 6 0 R\n    >>\n"
        "  /ProcSet [ /PDF /Text ]\n  /XObject\n    <<\n    >>\n  >>\nendobj\n");

    // `n` is the last object number used. Page k gets objects 12+3k, 13+3k and 14+3k; the first
    // page gets 12 (page), 13 (content) and 14 (length).
    int n = 11;
    int separators = 0;
    bool end = false;
    std::string_view line;
    while (!end) {
        ++n;
        putObjectStart(n);
        putNumber(static_cast<std::uint64_t>(n));
        put(" 0 obj\n  <<\n  /Type /Page\n  /Parent 10 0 R\n  /Resources 11 0 R\n  /Contents ");
        putNumber(static_cast<std::uint64_t>(n) + 1);
        put(" 0 R\n  /Rotate 0\n  >>\nendobj\n");
        ++n;
        putObjectStart(n);
        putNumber(static_cast<std::uint64_t>(n));
        put(" 0 obj\n  <<\n  /Length ");
        // The length is not known until the stream is written, so it is an indirect object,
        // measured from p0 to p1.
        putNumber(static_cast<std::uint64_t>(n) + 1);
        put(" 0 R\n  >>\nstream\n");
        const std::uint64_t p0 = flushed_ + out_.size();
        put("BT\n/F1 9 Tf\n1 0 0 1 30 600 Tm\n11 TL\n");
        int lines = 0;
        for (;;) {
            // At the end of the text an empty line is still shown and the page is closed, so an
            // empty text still gives one page.
            if (!nextLine(line)) {
                line = {};
                end = true;
            }
            // T* moves down by the 11-point leading set above, then Tj shows the escaped line.
            out_ += "T* (";
            appendPdfString(out_, line);
            out_ += ") Tj\n";
            if (out_.size() >= (1u << 20)) flush();
            if (end) break;
            // The counter is never reset: the document's first separator line does not end a page,
            // each later one does, and the separator stays on the page it ends.
            if (isSeparator(line) && ++separators > 1) break;
            if (++lines == kLinesPerPage) break;
        }
        put("ET\n");
        // Taken before "endstream", so the length covers BT through ET.
        const std::uint64_t p1 = flushed_ + out_.size();
        put("endstream\nendobj\n");
        ++n;
        putObjectStart(n);
        putNumber(static_cast<std::uint64_t>(n));
        put(" 0 obj\n");
        putNumber(p1 - p0);
        put("\nendobj\n");
        ++pages_;
    }

    // The catalog and page tree are written last because /Kids needs the final page count; their
    // offsets fill the slots reserved at the start.
    putObjectStart(9);
    put("9 0 obj<< /Type /Catalog /Pages 10 0 R >>endobj\n");
    putObjectStart(10);
    put(cformat("10 0 obj<< /Type/Pages/Count %d /MediaBox [ 0 0 900 637 ] /Kids [ ", pages_));
    for (int k = 0; k < pages_; ++k) {
        // Page k is object 12+3k, matching the numbering in the loop above.
        putNumber(12 + 3 * static_cast<std::uint64_t>(k));
        put(" 0 R ");
    }
    put("] >>endobj\n");
    const std::uint64_t xref = flushed_ + out_.size();
    put("xref\n");
    // Objects 1 to n have all been written, so each entry below has a real offset.
    put(cformat("%d %d\n", 0, n + 1));
    put("0000000000 65535 f \n");
    for (int i = 1; i <= n; ++i) {
        putNumber(offsets_[i], 10);
        put(" 00000 n \n");
    }
    put("trailer\n<<\n");
    put(cformat("  /Size %d\n", n + 1));
    put("  /Root 9 0 R\n  /Info 3 0 R\n>>\nstartxref\n");
    put(cformat("%llu\n", static_cast<unsigned long long>(xref)));
    put("%%EOF\n");
    flush();
    pdf_.flush();
    // Any write failure in the stream shows in its state.
    return static_cast<bool>(pdf_);
}

bool convert_Text_to_PDF(const std::filesystem::path& textFile,
                         const std::filesystem::path& pdfFile, const LocalTime& now) {
    // Binary mode keeps CR bytes, so nextLine removes the CR of CRLF itself.
    std::ifstream text(textFile, std::ios::binary);
    if (!text) return false;
    std::ofstream pdf(pdfFile, std::ios::binary | std::ios::trunc);
    if (!pdf) return false;
    PdfWriter writer(text, pdf, now);
    if (!writer.write()) return false;
    pdf.close();
    // Checked after close(), so an error in the final write is still reported.
    return !pdf.fail();
}

}  // namespace mx40d
