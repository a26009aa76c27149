/*
 * Draws a TextLines text in a scroll area as fixed-width columns, without copying it: it keeps a
 * pointer to the lines and a selection as two byte offsets into the whole text, anchor_ and
 * cursor_. The vertical scroll bar counts lines and the horizontal one pixels; each column is
 * charWidth wide, so offsets, columns and pixels convert by multiplication. Keys and the mouse
 * move cursor_ (and anchor_ unless extending), ensureVisible scrolls to it, and paintEvent draws
 * the lines in sight with the selection. The owner must call textChanged whenever the text behind
 * the pointer changes.
 */
#include "reports/ui/ReportView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "reports/TextLines.h"

namespace mx40d::ui {

namespace {

QString latin1(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

ReportView::ReportView(QWidget* parent) : QAbstractScrollArea(parent) {
    // With both bars always shown, the viewport's size does not change as the text grows or
    // shrinks.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

void ReportView::setLines(const TextLines* lines) {
    lines_ = lines;
    textChanged();
}

void ReportView::textChanged() {
    // The old offsets may point past the new text, so the selection collapses to 0 and both bars
    // go back to the start.
    anchor_ = cursor_ = 0;
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

std::size_t ReportView::lineCount() const {
    return lines_ == nullptr ? 0 : lines_->lineCount();
}

// Never 0, since lineHeight and charWidth divide pixel values in visibleLineCount, paintEvent and
// offsetAt.
int ReportView::lineHeight() const {
    return std::max(1, fontMetrics().lineSpacing());
}

int ReportView::charWidth() const {
    return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
}

// Only whole lines count: 471 pixels at 19 per line gives 24; a viewport smaller than a line still
// gives 1.
int ReportView::visibleLineCount() const {
    return std::max(1, viewport()->height() / lineHeight());
}

std::size_t ReportView::firstVisibleLine() const {
    return static_cast<std::size_t>(verticalScrollBar()->value());
}

void ReportView::scrollToLine(std::size_t line) {
    // The bar takes an int, so larger line numbers are capped at INT_MAX before the bar clamps to
    // its range.
    verticalScrollBar()->setValue(static_cast<int>(std::min<std::size_t>(line, INT_MAX)));
}

void ReportView::updateScrollBars() {
    const std::size_t lines = lineCount();
    const int page = visibleLineCount();
    // The last scroll position leaves a full page: 100 lines with 24 in sight gives a range of 0
    // to 76; text shorter than a page gives 0.
    const auto maxFirst = static_cast<int>(
        std::min<std::size_t>(lines > static_cast<std::size_t>(page) ? lines - page : 0, INT_MAX));
    verticalScrollBar()->setRange(0, maxFirst);
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    const std::size_t widest = lines_ == nullptr ? 0 : lines_->widestLine();
    // One column more than the widest line, where a selected line break is painted: widest 120,
    // 10-pixel columns and an 800-pixel viewport give a range of 0 to 410.
    const auto contentWidth = static_cast<long long>(widest + 1) * charWidth();
    const long long room = viewport()->width();
    horizontalScrollBar()->setRange(
        0, static_cast<int>(std::clamp<long long>(contentWidth - room, 0, INT_MAX)));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(charWidth());
}

void ReportView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void ReportView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    if (lines_ == nullptr) return;
    const int lh = lineHeight();
    const int cw = charWidth();
    const int ascent = fontMetrics().ascent();
    const int dx = horizontalScrollBar()->value();
    // Drawing starts at the first column scrolled partly or fully out of sight on the left, so x
    // can be negative; two extra columns cover the partial ones at both edges.
    const std::size_t firstColumn = static_cast<std::size_t>(dx / cw);
    const std::size_t columns = static_cast<std::size_t>(viewport()->width() / cw + 2);
    const std::size_t first = firstVisibleLine();
    // One line more than fits, so the partly shown line at the bottom is drawn too.
    const std::size_t last =
        std::min(lineCount(), first + static_cast<std::size_t>(visibleLineCount()) + 1);
    const std::size_t selBegin = selectionBegin(), selEnd = selectionEnd();
    const QPalette& pal = palette();
    for (std::size_t n = first; n < last; ++n) {
        const int y = static_cast<int>(n - first) * lh;
        const std::string_view line = lines_->line(n);
        const std::size_t start = lines_->lineStart(n);
        // Only the columns in sight are drawn.
        const std::string_view shown =
            firstColumn < line.size() ? line.substr(firstColumn, columns) : std::string_view();
        const int x = static_cast<int>(firstColumn) * cw - dx;
        // The selected part of this line, in columns (a selected line break shows as one).
        if (selBegin < selEnd && selBegin <= start + line.size() && selEnd > start) {
            const std::size_t a = selBegin > start ? selBegin - start : 0;
            const std::size_t b = std::min(selEnd - start, line.size() + 1);
            const QRect r(static_cast<int>(a) * cw - dx, y, static_cast<int>(b - a) * cw, lh);
            p.fillRect(r, pal.brush(QPalette::Highlight));
        }
        p.setPen(pal.color(QPalette::Text));
        p.drawText(x, y + ascent, latin1(shown));
        // The selected characters are drawn again in the highlighted text colour over the fill;
        // the strict < leaves out a selection holding only the line break, which has no character
        // to draw.
        if (selBegin < selEnd && selBegin < start + line.size() && selEnd > start) {
            const std::size_t a = std::max(selBegin, start) - start;
            const std::size_t b = std::min(selEnd - start, line.size());
            p.setPen(pal.color(QPalette::HighlightedText));
            p.drawText(static_cast<int>(a) * cw - dx, y + ascent, latin1(line.substr(a, b - a)));
        }
    }
}

std::size_t ReportView::selectionBegin() const {
    return std::min(anchor_, cursor_);
}

std::size_t ReportView::selectionEnd() const {
    return std::max(anchor_, cursor_);
}

void ReportView::select(std::size_t begin, std::size_t end) {
    // Both ends are clamped to the text's size, and the view scrolls to the start of the
    // selection, not its end.
    const std::size_t size = lines_ == nullptr ? 0 : lines_->text().size();
    anchor_ = std::min(begin, size);
    cursor_ = std::min(end, size);
    ensureVisible(anchor_);
    viewport()->update();
}

void ReportView::selectAll() {
    if (lines_ == nullptr) return;
    anchor_ = 0;
    cursor_ = lines_->text().size();
    viewport()->update();
}

QString ReportView::selectedText() const {
    // Empty with no text or no selection, and copy then leaves the clipboard as it was.
    if (lines_ == nullptr || selectionBegin() >= selectionEnd()) return {};
    const std::string_view s = std::string_view(lines_->text())
                                   .substr(selectionBegin(), selectionEnd() - selectionBegin());
    // Line by line, without the CR of each CR LF.
    std::string plain;
    plain.reserve(s.size());
    // Each segment ends at a LF, which is kept; a CR just before it is dropped: "A\r\nB" becomes
    // "A\nB". The end > at check keeps s[end - 1] inside the segment.
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t lf = s.find('\n', at);
        std::size_t end = lf == std::string_view::npos ? s.size() : lf;
        const bool crlf = end > at && lf != std::string_view::npos && s[end - 1] == '\r';
        plain.append(s.substr(at, end - at - (crlf ? 1 : 0)));
        if (lf != std::string_view::npos) plain += '\n';
        at = lf == std::string_view::npos ? s.size() : lf + 1;
    }
    return QString::fromLatin1(plain.data(), static_cast<qsizetype>(plain.size()));
}

void ReportView::copy() const {
    const QString text = selectedText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

std::size_t ReportView::offsetAt(const QPoint& point) const {
    if (lines_ == nullptr || lineCount() == 0) return 0;
    // Above the viewport the row is -1, since integer division would truncate a small negative y
    // such as -5 to row 0.
    const long long row = point.y() < 0 ? -1 : point.y() / lineHeight();
    long long n = static_cast<long long>(firstVisibleLine()) + row;
    n = std::clamp<long long>(n, 0, static_cast<long long>(lineCount()) - 1);
    const auto line = static_cast<std::size_t>(n);
    const long long x = point.x() + horizontalScrollBar()->value();
    // Rounds to the nearest column boundary: with 10-pixel columns, x 14 gives column 1 and x 15
    // gives column 2.
    const long long column = std::max<long long>(0, (x + charWidth() / 2) / charWidth());
    // A click past the end of the line lands at its end, before the line break.
    return lines_->lineStart(line) +
           std::min(static_cast<std::size_t>(column), lines_->line(line).size());
}

void ReportView::moveCursorTo(std::size_t offset, bool extend) {
    cursor_ = offset;
    if (!extend) anchor_ = offset;
    ensureVisible(cursor_);
    viewport()->update();
}

void ReportView::ensureVisible(std::size_t offset) {
    if (lines_ == nullptr || lineCount() == 0) return;
    const std::size_t line = lines_->lineOf(offset);
    const std::size_t first = firstVisibleLine();
    const auto page = static_cast<std::size_t>(visibleLineCount());
    if (line < first || line >= first + page) scrollToLine(line >= page / 2 ? line - page / 2 : 0);
    const int x = static_cast<int>((offset - lines_->lineStart(line)) * charWidth());
    QScrollBar* h = horizontalScrollBar();
    // When the column is off either side (or in the last column's width), the view scrolls so it
    // sits a third of the width from the left edge.
    if (x < h->value() || x >= h->value() + viewport()->width() - charWidth())
        h->setValue(std::max(0, x - viewport()->width() / 3));
}

void ReportView::keyPressEvent(QKeyEvent* event) {
    // Copy, select all and find are taken before the empty-text check, so they act even with no
    // lines.
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        emit findRequested();
        return;
    }
    if (lines_ == nullptr || lineCount() == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // The cursor moves by character, line and page; Shift extends the selection.
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const std::size_t line = lines_->lineOf(cursor_);
    const std::size_t column = cursor_ - lines_->lineStart(line);
    const auto page = static_cast<std::size_t>(visibleLineCount());
    // Clamps the line to the last one and the column to that line's length: moving down onto a
    // shorter line lands at its end, and the column is taken afresh from where the cursor is now.
    const auto at = [&](std::size_t n, std::size_t col) {
        n = std::min(n, lineCount() - 1);
        return lines_->lineStart(n) + std::min(col, lines_->line(n).size());
    };
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
        case Qt::Key_Up:
            moveCursorTo(at(line > 0 ? line - 1 : 0, column), extend);
            break;
        case Qt::Key_Down:
            moveCursorTo(at(line + 1, column), extend);
            break;
        case Qt::Key_PageUp:
            moveCursorTo(at(line > page ? line - page : 0, column), extend);
            break;
        case Qt::Key_PageDown:
            moveCursorTo(at(line + page, column), extend);
            break;
        case Qt::Key_Left:
            moveCursorTo(cursor_ > 0 ? cursor_ - 1 : 0, extend);
            break;
        case Qt::Key_Right:
            moveCursorTo(std::min(cursor_ + 1, lines_->text().size()), extend);
            break;
        case Qt::Key_Home:
            moveCursorTo(ctrl ? 0 : lines_->lineStart(line), extend);
            break;
        case Qt::Key_End:
            // Plain End asks for the largest column, which the clamp turns into the end of the
            // current line.
            moveCursorTo(ctrl ? lines_->text().size() : at(line, SIZE_MAX), extend);
            break;
        default:
            QAbstractScrollArea::keyPressEvent(event);
    }
}

void ReportView::mousePressEvent(QMouseEvent* event) {
    // Only the left button places the cursor; Shift extends the selection from the anchor.
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    moveCursorTo(offsetAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void ReportView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    moveCursorTo(offsetAt(event->position().toPoint()), true);
}

void ReportView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click selects the word under the pointer.
    if (lines_ == nullptr || lineCount() == 0 || event->button() != Qt::LeftButton) return;
    const std::size_t at = offsetAt(event->position().toPoint());
    const std::size_t line = lines_->lineOf(at);
    const std::size_t start = lines_->lineStart(line);
    const std::string_view text = lines_->line(line);
    std::size_t a = at - start, b = at - start;
    // A word is a run of anything but space, comma, colon and tab: double-clicking the 2 of "ID:
    // 123,456" selects "123".
    const auto word = [](char c) { return c != ' ' && c != ',' && c != ':' && c != '\t'; };
    while (a > 0 && word(text[a - 1]))
        --a;
    while (b < text.size() && word(text[b]))
        ++b;
    // The word is selected without scrolling, since it is already under the pointer.
    anchor_ = start + a;
    cursor_ = start + b;
    viewport()->update();
}

}  // namespace mx40d::ui
