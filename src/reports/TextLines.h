#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mx40d {

// The text of the log report window with the start of every line known, so a view shows any
// line of a report of hundreds of megabytes at once. Lines end with LF; a CR before it
// belongs to the line break. The text keeps its bytes exactly as they were made: saving it
// writes these bytes, CR LF and all.
class TextLines {
  public:
    TextLines() = default;
    // Takes the text over (no copy) and finds its lines.
    void assign(std::string text);
    // Adds a unit of text followed by CR LF, as the window adds a report unit or a message.
    void addUnit(std::string_view unit);
    void clear();

    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }
    // Lines as a text box shows them: a text that ends with a line break has no empty line
    // after it; an empty text has none.
    std::size_t lineCount() const { return starts_.size(); }
    std::size_t lineStart(std::size_t line) const { return starts_[line]; }
    // The line without its line break.
    std::string_view line(std::size_t line) const;
    // The line holding the byte at `offset`.
    std::size_t lineOf(std::size_t offset) const;
    // The longest line's length in characters.
    std::size_t widestLine() const { return widest_; }

    // The next place at or after `from` (forward) or the last one that starts before `from`
    // (backward) where `needle` stands; with `matchCase` false, letters match in either case
    // (Latin-1). Wraps around the end of the text. Nothing when it stands nowhere.
    std::optional<std::size_t> find(std::string_view needle, std::size_t from, bool forward,
                                    bool matchCase) const;

  private:
    void indexFrom(std::size_t offset);

    std::string text_;
    std::vector<std::uint64_t> starts_;
    std::size_t widest_ = 0;
};

}  // namespace mx40d
