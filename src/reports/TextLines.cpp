/*
 * Keeps a report's text together with a sorted vector of line-start offsets, so any line can be
 * cut out directly and the line holding a byte found by binary search. assign and addUnit both
 * change the text and then call indexFrom, which scans from the first new byte for LF bytes,
 * records each line start and updates the widest line. clear empties the text and the index
 * together. find searches forward or backward with wrap-around, using findIn's Horspool search and
 * a case-folding table when case is ignored.
 */
#include "reports/TextLines.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/Text.h"

namespace mx40d {

namespace {

// The identity byte map, built once on first use, lets findIn take one code path whether or not
// case matters.
const std::array<unsigned char, 256>& sameTable() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c);
        return t;
    }();
    return table;
}

// The first place in [first, last) where the needle starts, or npos: Horspool's search over
// bytes mapped through the identity, or through Latin-1 case folding.
std::size_t findIn(std::string_view text, std::size_t first, std::size_t last,
                   std::string_view needle, bool matchCase) {
    // find rejects an empty needle before calling here, so m is at least 1 below.
    if (last > text.size()) last = text.size();
    const std::size_t m = needle.size();
    if (first >= last || last - first < m) return std::string_view::npos;
    const auto& map = matchCase ? sameTable() : latin1FoldTable();
    const auto* hay = reinterpret_cast<const unsigned char*>(text.data());
    const auto* pat = reinterpret_cast<const unsigned char*>(needle.data());
    // Horspool shift table: a byte absent from the needle (or only at its last position) shifts
    // the window by m, and any other byte shifts by its distance from the needle's end. For needle
    // "abcab" (m=5): a→1, b→3, c→2, all others 5.
    std::array<std::size_t, 256> skip;
    skip.fill(m);
    for (std::size_t i = 0; i + 1 < m; ++i)
        skip[map[pat[i]]] = m - 1 - i;
    const unsigned char lastOfNeedle = map[pat[m - 1]];
    // Each window [at, at+m) is tested from its last byte, then right to left; it then moves by
    // the shift of its mapped last byte, whether or not that byte matched.
    for (std::size_t at = first; at + m <= last;) {
        const unsigned char c = map[hay[at + m - 1]];
        if (c == lastOfNeedle) {
            std::size_t k = m - 1;
            while (k > 0 && map[hay[at + k - 1]] == map[pat[k - 1]])
                --k;
            if (k == 0) return at;
        }
        at += skip[c];
    }
    return std::string_view::npos;
}

}  // namespace

// Resets the index and rescans the whole text from offset 0.
void TextLines::assign(std::string text) {
    text_ = std::move(text);
    starts_.clear();
    widest_ = 0;
    indexFrom(0);
}

void TextLines::addUnit(std::string_view unit) {
    // Only the new unit is scanned. The CR LF appended after it makes the text's next end a line
    // start again.
    const std::size_t from = text_.size();
    text_ += unit;
    text_ += "\r\n";
    indexFrom(from);
}

void TextLines::clear() {
    // Releases the memory of a large report too.
    std::string().swap(text_);
    std::vector<std::uint64_t>().swap(starts_);
    widest_ = 0;
}

void TextLines::indexFrom(std::size_t offset) {
    // `offset` is 0 or the end of a text that ended with a line break.
    const char* data = text_.data();
    const std::size_t size = text_.size();
    std::size_t at = offset;
    while (at < size) {
        starts_.push_back(at);
        const void* lf = std::memchr(data + at, '\n', size - at);
        const std::size_t end =
            lf == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(lf) - data);
        widest_ = std::max(widest_, line(starts_.size() - 1).size());
        // With no LF, end is the text size and the loop stops. A final LF leaves at equal to size,
        // so no empty last line is recorded.
        at = end + 1;
    }
}

std::string_view TextLines::line(std::size_t n) const {
    const std::size_t begin = starts_[n];
    // A line ends at the next start, or at the text end for the last line. One LF and then one CR
    // are cut, so "ab\r\n" gives "ab".
    std::size_t end = n + 1 < starts_.size() ? starts_[n + 1] : text_.size();
    if (end > begin && text_[end - 1] == '\n') --end;
    if (end > begin && text_[end - 1] == '\r') --end;
    return std::string_view(text_).substr(begin, end - begin);
}

std::size_t TextLines::lineOf(std::size_t offset) const {
    if (starts_.empty()) return 0;
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return it == starts_.begin() ? 0 : static_cast<std::size_t>(it - starts_.begin()) - 1;
}

std::optional<std::size_t> TextLines::find(std::string_view needle, std::size_t from, bool forward,
                                           bool matchCase) const {
    const std::string_view text(text_);
    if (needle.empty() || needle.size() > text.size()) return std::nullopt;
    from = std::min(from, text.size());
    if (forward) {
        std::size_t at = findIn(text, from, text.size(), needle, matchCase);
        // Wraps to the text's start. The end from+m-1 admits matches starting at most at from-1,
        // even when they run past from; with m=3 and from=10 the end is 12, so the last start
        // tried is 9.
        if (at == std::string_view::npos)
            at =
                findIn(text, 0, std::min(text.size(), from + needle.size() - 1), needle, matchCase);
        if (at == std::string_view::npos) return std::nullopt;
        return at;
    }
    // Backward: the last match starting before `from`, searched in slices from `from` down,
    // then from the end down to `from` (wrapping around).
    const auto lastIn = [&](std::size_t first, std::size_t last) -> std::optional<std::size_t> {
        // Matches that start in [first, last).
        constexpr std::size_t kSlice = 1 << 20;
        // Slices of 1 MiB are scanned from hi downward. Within a slice, repeated forward searches
        // keep the last match starting before hi. The range end is stretched by m-1 so that a
        // match crossing hi still counts. The first slice holding any match wins because slices go
        // downward.
        std::size_t hi = last;
        while (hi > first) {
            const std::size_t lo = hi - std::min(kSlice, hi - first);
            std::optional<std::size_t> best;
            for (std::size_t at = findIn(text, lo, hi + needle.size() - 1, needle, matchCase);
                 at != std::string_view::npos && at < hi;
                 at = findIn(text, at + 1, hi + needle.size() - 1, needle, matchCase))
                best = at;
            if (best) return best;
            hi = lo;
        }
        return std::nullopt;
    };
    // Tries before from first, then wraps to [from, end).
    if (auto at = lastIn(0, from)) return at;
    return lastIn(from, text.size());
}

}  // namespace mx40d
