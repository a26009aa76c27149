#pragma once

#include <QAbstractScrollArea>

#include <cstddef>
#include <string>

namespace mx40d {
class TextLines;
}

namespace mx40d::ui {

// The log report window's text area: a read-only view over the window's text that draws only
// the lines in sight, so a report of hundreds of megabytes shows at once, scrolls freely and
// costs no memory beyond the text and its line starts. The text is Latin-1, one character per
// byte, set in a fixed-pitch font. The operator selects with the mouse or Shift and the
// arrow keys, copies with Ctrl+C, selects everything with Ctrl+A and asks to find with Ctrl+F.
class ReportView final : public QAbstractScrollArea {
    Q_OBJECT

  public:
    explicit ReportView(QWidget* parent = nullptr);

    // The text shown (not owned); call textChanged() whenever it changes.
    void setLines(const TextLines* lines);
    // Takes up a changed text: back to its top, nothing selected.
    void textChanged();

    std::size_t lineCount() const;
    std::size_t firstVisibleLine() const;
    int visibleLineCount() const;
    void scrollToLine(std::size_t line);

    // The selection as byte offsets [begin, end) into the text; begin == end: none.
    std::size_t selectionBegin() const;
    std::size_t selectionEnd() const;
    // Selects [begin, end) and brings its start into sight.
    void select(std::size_t begin, std::size_t end);
    void selectAll();
    // The selected text with LF line ends, as the clipboard receives it.
    QString selectedText() const;
    void copy() const;

  signals:
    void findRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void updateScrollBars();
    int lineHeight() const;
    int charWidth() const;
    // The byte offset nearest to a point of the viewport.
    std::size_t offsetAt(const QPoint& point) const;
    // Moves the selection's moving end (extending it, or with the anchor following).
    void moveCursorTo(std::size_t offset, bool extend);
    void ensureVisible(std::size_t offset);

    const TextLines* lines_ = nullptr;
    std::size_t anchor_ = 0;
    std::size_t cursor_ = 0;
};

}  // namespace mx40d::ui
