/*
 * Text helpers the program shares: printf-style formatting in the "C" locale, XML escaping,
 * fixed-width NUL-padded byte fields, Latin-1 case folding, Latin-1 to UTF-8 conversion both ways,
 * and names made fit for files. Bytes are read as Latin-1, one character per byte. appendXmlText
 * and latin1ToUtf8 expand each byte of 0x80 or above to two UTF-8 bytes, and utf8ToLatin1 reverses
 * that where it can.
 */
#include "Text.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mx40d {

namespace {

// The "C" locale for this thread while a text is formatted: a GUI toolkit sets the locale
// from the environment, and "%.1f" would then write a decimal comma into names, reports and
// exports.
class CLocaleScope {
  public:
    CLocaleScope() {
        // The locale is made once and never freed; uselocale changes only the calling thread. When
        // it cannot be made, formatting keeps the thread's locale.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        old_ = c != static_cast<locale_t>(nullptr) ? uselocale(c) : static_cast<locale_t>(nullptr);
    }
    ~CLocaleScope() {
        // Restores what uselocale returned, which may be the global locale.
        if (old_ != static_cast<locale_t>(nullptr)) uselocale(old_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

  private:
    locale_t old_;
};

}  // namespace

std::string cformat(const char* fmt, ...) {
    const CLocaleScope cLocale;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The first vsnprintf uses up `ap`, so the second pass for a long text needs this copy.
    va_copy(ap2, ap);
    char small[256];
    // n is the full length even when it does not fit: a 300-character text gives 300, so a
    // 301-byte buffer is made for it and its NUL.
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string out;
    // A negative result is an encoding failure and gives an empty string.
    if (n < 0) {
        va_end(ap2);
        return out;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        std::vector<char> big(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), fmt, ap2);
        out.assign(big.data(), static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return out;
}

void appendXmlText(std::string& out, std::string_view text) {
    // Runs of characters that stand for themselves go out in one piece.
    const auto plain = [](unsigned char c) {
        // Control bytes other than tab and newline, carriage return and markup characters are not
        // plain. A carriage return goes out as a character reference because an XML reader turns a
        // literal one into a newline.
        return c < 0x80 && c != '&' && c != '<' && c != '>' && c != '\r' &&
               (c >= 0x20 || c == '\t' || c == '\n');
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && plain(static_cast<unsigned char>(text[run])))
            ++run;
        out.append(text.data() + i, run - i);
        if (run == text.size()) break;
        const auto c = static_cast<unsigned char>(text[run]);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                if (c < 0x80) {
                    out += "\xEF\xBF\xBD";  // a control character XML cannot hold
                } else {
                    // Latin-1 byte 0xE9 becomes 0xC3 0xA9: 0xC0 | 3 and 0x80 | 0x29.
                    out += static_cast<char>(0xC0 | (c >> 6));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                }
        }
        // Exactly one escaped byte is passed before the next run starts.
        i = run + 1;
    }
}

std::string xmlText(std::string_view text) {
    std::string out;
    // The input's size is a lower bound: escapes only lengthen it.
    out.reserve(text.size());
    appendXmlText(out, text);
    return out;
}

std::string fixedText(const std::uint8_t* field, std::size_t width) {
    // The field need not be terminated: without a NUL all `width` bytes are taken.
    const void* nul = std::memchr(field, 0, width);
    const std::size_t len =
        nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field) : width;
    return std::string(reinterpret_cast<const char*>(field), len);
}

std::string_view trimmedView(std::string_view s) {
    // Only spaces are trimmed, not tabs; a text of nothing but spaces becomes empty.
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

std::string trimmed(std::string_view text) {
    return std::string(trimmedView(text));
}

const std::array<unsigned char, 256>& latin1FoldTable() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 256; ++c) {
            // 'A' (0x41) becomes 0x61 and 0xC9 becomes 0xE9; 0xD7 is left unchanged, as is every
            // byte outside these two ranges.
            const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
            t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(upper ? c + 0x20 : c);
        }
        return t;
    }();
    return table;
}

std::string foldLatin1(std::string_view text) {
    const auto& fold = latin1FoldTable();
    std::string out(text);
    for (char& ch : out)
        ch = static_cast<char>(fold[static_cast<unsigned char>(ch)]);
    return out;
}

// Example: "  AB \0xyz" stops at the NUL and trims to "AB".
std::string_view trimmedFieldView(const std::uint8_t* field, std::size_t width) {
    const void* nul = std::memchr(field, 0, width);
    const std::size_t len =
        nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field) : width;
    return trimmedView(std::string_view(reinterpret_cast<const char*>(field), len));
}

std::string trimmedField(const std::uint8_t* field, std::size_t width) {
    return std::string(trimmedFieldView(field, width));
}

void storeText(std::uint8_t* field, std::size_t width, const std::string& text) {
    if (width == 0) return;
    std::memset(field, 0, width);
    // At most width - 1 bytes are copied, so a NUL always ends the field: width 4 and "ABCDE"
    // store "ABC\0".
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

std::string fileNameSafe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Only what a file name cannot hold on the platforms the monitor runs on: separators,
        // control bytes, the characters Windows forbids, and '%' itself (so that no two
        // identifications share a name).
        const bool unsafe = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '%' ||
                            c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
                            c == '|';
        if (unsafe)
            out += cformat("%%%02X", c);
        else
            out += ch;
    }
    if (out.empty() || out == "." || out == "..") {
        // "", "." and ".." would name the folder itself or its parent.
        out = "%" + std::string(out.empty() ? "00" : "2E") + out.substr(out.empty() ? 0 : 1);
    }
    return out;
}

std::string legacyFileNameSafe(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Only letters, digits, '-', '_' and '.' stay, so spaces and every byte of 0x80 or above
        // become %XX, and the same text can get a different name than fileNameSafe gives.
        const bool ordinary = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (ordinary)
            out += ch;
        else
            out += cformat("%%%02X", c);
    }
    // Any name made only of dots is caught, so "..." becomes "%2E.."; an empty name becomes "%00".
    if (out.find_first_not_of('.') == std::string::npos)
        out = "%" + std::string(out.size() == 0 ? "00" : "2E") + out.substr(out.empty() ? 0 : 1);
    return out;
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string utf8ToLatin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += text[i];
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            // A two-byte sequence decodes to its value: 0xC3 0xA9 gives 0xE9. A value above 0xFF
            // cannot be one Latin-1 byte and becomes '?'.
            const unsigned v =
                ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            out += v <= 0xFF ? static_cast<char>(v) : '?';
            ++i;
        } else {
            // A longer sequence's lead byte or a stray continuation byte gives one '?', and the
            // continuation bytes after it are skipped with it.
            out += '?';
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

}  // namespace mx40d
