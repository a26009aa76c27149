#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "store/LogRecord.h"

// Fast appenders for report texts: the printf conversions the reports use (%u, %0Nu, %Nu,
// %-Ns, %08X), written straight onto the end of a string, or of a Cursor.
namespace mx40d::appenders {

// Text written into a buffer with room enough for what is written: one record's text at a
// time, without a string's growth check and call for every piece. Writing past the room stops
// the program rather than the buffer's neighbours.
class Cursor {
  public:
    Cursor(char* begin, std::size_t room) : begin_(begin), at_(begin), end_(begin + room) {}
    [[gnu::always_inline]] void append(const char* s, std::size_t n) {
        need(n);
        if (n != 0) std::memcpy(at_, s, n);  // an empty view may have no data at all
        at_ += n;
    }
    [[gnu::always_inline]] void append(std::size_t n, char c) {
        need(n);
        std::memset(at_, c, n);
        at_ += n;
    }
    [[gnu::always_inline]] Cursor& operator+=(char c) {
        need(1);
        *at_++ = c;
        return *this;
    }
    [[gnu::always_inline]] Cursor& operator+=(std::string_view s) {
        append(s.data(), s.size());
        return *this;
    }
    const char* data() const { return begin_; }
    std::size_t size() const { return static_cast<std::size_t>(at_ - begin_); }

  private:
    [[gnu::always_inline]] void need(std::size_t n) const {
        if (static_cast<std::size_t>(end_ - at_) < n) std::abort();
    }
    char* begin_;
    char* at_;
    char* end_;
};

// The digits at [p, end) of a buffer of kRoom characters ending at `end`, filled on the left
// with `fill` to at least `width` characters, appended in one piece.
constexpr int kRoom = 40;
template <class Out>
inline void appendField(Out& out, char* p, char* const end, int width, char fill) {
    int n = static_cast<int>(end - p);
    if (width > kRoom) {
        out.append(static_cast<std::size_t>(width - kRoom), fill);
        width = kRoom;
    }
    for (; n < width; ++n)
        *--p = fill;
    out.append(p, static_cast<std::size_t>(n));
}

// v in decimal, right-aligned in at least `width` characters filled with `fill`.
template <class Out>
inline void number(Out& out, std::uint64_t v, int width = 0, char fill = '0') {
    char buf[kRoom];
    char* const end = buf + kRoom;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    appendField(out, p, end, width, fill);
}

// v in upper-case hexadecimal, zero-filled to `width` digits.
template <class Out>
inline void hex(Out& out, std::uint64_t v, int width) {
    static const char kDigits[] = "0123456789ABCDEF";
    char buf[kRoom];
    char* const end = buf + kRoom;
    char* p = end;
    do {
        *--p = kDigits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    appendField(out, p, end, width, '0');
}

// s left-aligned in at least `width` characters (%-Ns).
template <class Out>
inline void left(Out& out, std::string_view s, std::size_t width) {
    out += s;
    if (s.size() < width) out.append(width - s.size(), ' ');
}

// A six-byte date as "%04d-%02d-%02d %02d:%02d:%02d" (the year always has four digits), with
// `between` in place of the blank (ISO 8601 takes 'T').
template <class Out>
inline void dateTime(Out& out, const LogDate& d, char between = ' ') {
    const int year = d.fullYear();
    if (year < 0 || year > 9999 || d.month > 99 || d.day > 99 || d.hour > 99 || d.minute > 99 ||
        d.second > 99) {
        number(out, static_cast<std::uint64_t>(year), 4);
        out += '-';
        number(out, d.month, 2);
        out += '-';
        number(out, d.day, 2);
        out += between;
        number(out, d.hour, 2);
        out += ':';
        number(out, d.minute, 2);
        out += ':';
        number(out, d.second, 2);
        return;
    }
    // The usual case in one piece.
    char b[19];
    const auto two = [&b](int at, int v) {
        b[at] = static_cast<char>('0' + v / 10);
        b[at + 1] = static_cast<char>('0' + v % 10);
    };
    two(0, year / 100);
    two(2, year % 100);
    b[4] = '-';
    two(5, d.month);
    b[7] = '-';
    two(8, d.day);
    b[10] = between;
    two(11, d.hour);
    b[13] = ':';
    two(14, d.minute);
    b[16] = ':';
    two(17, d.second);
    out.append(b, sizeof b);
}

}  // namespace mx40d::appenders
