/*
 * Draws the floor overview from the cards the floor computes. FloorView keeps the cards and a
 * FloorGeometry built by layoutFloor from each card's port count and the viewport size. Painting,
 * clicks and tooltips all read that geometry: cells are placed by `cell` and pointer positions are
 * resolved by `hit`. FloorOverview puts the view in a scroll area inside a dock and watches the
 * viewport's resizes, so every size change calls layoutFor. setCards reuses the last size
 * layoutFor stored, which is 0 x 0 until the viewport first reports one.
 */
#include "shell/ui/FloorOverview.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolTip>

#include "base/ui/Latin1.h"
#include "machine_ui/ui/Form_machinessd.h"

namespace mx40d::ui {

namespace {
const QColor kCardFace(250, 250, 250);
const QColor kCardLine(150, 150, 150);
const QColor kFailRed(255, 0, 0);
const QColor kWaitAmber(200, 110, 0);
const QColor kBarBlue(40, 90, 220);

QRect toRect(const FloorGeometry::Rect& r) {
    return {r.x, r.y, r.w, r.h};
}

// `text` in `box`, cut with an ellipsis where it does not fit.
void fitted(QPainter& p, const QRect& box, int flags, const QString& text) {
    p.drawText(box, flags, p.fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
}
}  // namespace

// Every tone but Failed takes the tile's colour; Failed gets a brighter red of its own.
QColor FloorView::toneColour(PortGlance::Tone tone) {
    // The tiles' colours, a failed port's stronger: on a small cell it must stand out.
    if (tone == PortGlance::Tone::Failed) return {255, 60, 60};
    return PortTile::toneColour(tone);
}

FloorView::FloorView(QWidget* parent) : QWidget(parent) {
    setObjectName("FloorView");
    setMouseTracking(false);
    // paintEvent fills its whole exposed rectangle itself, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// One entry per card, in card order: the input layoutFloor and `hit` both take.
std::vector<int> FloorView::portsPerCard() const {
    std::vector<int> n;
    n.reserve(cards_.size());
    for (const FloorCard& c : cards_)
        n.push_back(c.ports);
    return n;
}

void FloorView::setCards(std::vector<FloorCard> cards) {
    // The layout depends only on the port counts. New tones, texts or counts on the same cards,
    // say three cards of 16 ports each, only repaint; a card added or a port count changed lays
    // out again.
    const bool relayout =
        cards.size() != cards_.size() ||
        !std::equal(cards.begin(), cards.end(), cards_.begin(),
                    [](const FloorCard& a, const FloorCard& b) { return a.ports == b.ports; });
    cards_ = std::move(cards);
    if (relayout) layoutFor(viewWidth_, viewHeight_);
    update();
}

void FloorView::layoutFor(int width, int height) {
    viewWidth_ = width;
    viewHeight_ = height;
    geometry_ = layoutFloor(portsPerCard(), width, height);
    // The height is at least the viewport's, so the background always covers it even when the
    // cards are few. The width is at least 1 pixel.
    setFixedSize(std::max(geometry_.width, 1), std::max(geometry_.height, height));
    update();
}

void FloorView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), palette().color(QPalette::Window));
    if (cards_.empty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect().adjusted(10, 10, -10, -10),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   QStringLiteral("No machine on line."));
        return;
    }
    // Stops at the shorter of the two lists and skips cards outside the exposed rectangle.
    for (std::size_t i = 0; i < cards_.size() && i < geometry_.cards.size(); ++i)
        if (toRect(geometry_.cards[i].bounds).intersects(event->rect())) paintCard(p, i);
}

void FloorView::paintCard(QPainter& p, std::size_t i) {
    const FloorCard& c = cards_[i];
    const FloorGeometry::Card& g = geometry_.cards[i];
    const QRect box = toRect(g.bounds);
    p.save();
    // The clip keeps every text and cell inside the card's box.
    p.setClipRect(box);
    p.fillRect(box, kCardFace);
    // A machine with a failed port stands out by its frame.
    p.setPen(QPen(c.failed > 0 ? kFailRed : kCardLine, c.failed > 0 ? 3 : 1));
    p.drawRect(box.adjusted(0, 0, -1, -1));

    const int pad = FloorGeometry::kPadding;
    const int line = FloorGeometry::kHeaderHeight / 2;
    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(14);
    QFont plain = font();
    plain.setPixelSize(12);
    QFont small = font();
    small.setPixelSize(10);

    // Name and ID; the time in the job at the right.
    const QRect first(box.x() + pad, box.y() + pad, box.width() - 2 * pad, line);
    p.setFont(plain);
    // The room kept for the time is the width of its widest form, not of the current text, so the
    // name's place does not shift as the seconds change.
    const int timeWidth = c.elapsed.empty() ? 0 : p.fontMetrics().horizontalAdvance("000:00:00");
    p.setPen(Qt::black);
    if (!c.elapsed.empty())
        p.drawText(first, Qt::AlignRight | Qt::AlignVCenter, fromLatin1(c.elapsed));
    p.setFont(bold);
    fitted(p, first.adjusted(0, 0, -timeWidth - 4, 0), Qt::AlignLeft | Qt::AlignVCenter,
           fromLatin1(c.name + "  " + c.machineId));
    // Job and stage: amber when the run waits for the operator.
    const QRect second(first.x(), first.y() + line, first.width(), line);
    p.setFont(plain);
    p.setPen(c.waiting ? kWaitAmber : Qt::black);
    fitted(p, second, Qt::AlignLeft | Qt::AlignVCenter,
           fromLatin1(c.stage.empty() ? c.job : c.job + " - " + c.stage));

    // The ports.
    p.setFont(small);
    for (std::size_t k = 0; k < c.cells.size(); ++k) {
        const FloorCell& cell = c.cells[k];
        // The cell is placed by its port number, not by its index in `cells`, and cells that fall
        // outside the card are skipped.
        const FloorGeometry::Rect r = geometry_.cell(i, cell.port);
        const QRect cr = QRect(r.x, r.y, r.w, r.h).adjusted(1, 1, -1, -1);
        if (!cr.intersects(box)) continue;
        p.fillRect(cr, toneColour(cell.tone));
        const bool failed = cell.tone == PortGlance::Tone::Failed;
        p.setPen(QPen(failed ? QColor(120, 0, 0) : kCardLine, failed ? 2 : 1));
        p.drawRect(cr.adjusted(0, 0, -1, -1));
        p.setPen(failed ? Qt::white : Qt::black);
        const QRect text = cr.adjusted(2, 1, -2, -5);
        // Ports are shown from 1 in two digits: port 0 reads "01" and port 11 reads "12".
        p.drawText(text, Qt::AlignLeft | Qt::AlignTop, QString::asprintf("%02d", cell.port + 1));
        if (g.showsSpeed && !cell.speed.empty())
            fitted(p, text, Qt::AlignRight | Qt::AlignBottom, fromLatin1(cell.speed));
        // A negative progress means none is known, and the bar is drawn only for a working port.
        if (cell.progress >= 0 && cell.tone == PortGlance::Tone::Working) {
            const QRect bar(cr.x() + 2, cr.bottom() - 4, cr.width() - 4, 3);
            p.fillRect(bar, QColor(255, 255, 255));
            // The filled part is proportional: on a 36 pixel bar, progress 50 fills 36 * 50 / 100
            // = 18 pixels.
            p.fillRect(QRect(bar.x(), bar.y(), bar.width() * cell.progress / 100, bar.height()),
                       kBarBlue);
        }
    }

    // Counts and speed.
    const QRect foot(box.x() + pad, box.bottom() - pad - FloorGeometry::kFooterHeight + 1,
                     box.width() - 2 * pad, FloorGeometry::kFooterHeight);
    p.setFont(plain);
    p.setPen(Qt::black);
    const QString speed = fromLatin1(c.speed);
    const int speedWidth = speed.isEmpty() ? 0 : p.fontMetrics().horizontalAdvance(speed) + 6;
    if (!speed.isEmpty()) p.drawText(foot, Qt::AlignRight | Qt::AlignVCenter, speed);
    // The counts in words where they fit, else in letters.
    const QRect countsBox = foot.adjusted(0, 0, -speedWidth, 0);
    QString counts;
    // The forms are tried from the longest to the shortest, and the first that fits is kept. If
    // none fits, the letters form stays and `fitted` cuts it with an ellipsis.
    for (const QString& form :
         {QStringLiteral("Passed %1  Failed %2  Working %3"),
          QStringLiteral("Pass %1  Fail %2  Work %3"), QStringLiteral("P%1 F%2 W%3")}) {
        counts = form.arg(c.passed).arg(c.failed).arg(c.working);
        if (p.fontMetrics().horizontalAdvance(counts) <= countsBox.width()) break;
    }
    if (c.failed > 0) p.setPen(kFailRed);
    fitted(p, countsBox, Qt::AlignLeft | Qt::AlignVCenter, counts);
    p.restore();
}

void FloorView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const QPoint at = event->position().toPoint();
    // `hit` gives a negative card for a point on no card, and port -1 for a point on a card but on
    // none of its ports.
    const auto [card, port] = geometry_.hit(at.x(), at.y(), portsPerCard());
    // Nothing happens without a handler or for a card index beyond the current cards.
    if (card < 0 || static_cast<std::size_t>(card) >= cards_.size() || !onClick) return;
    onClick(cards_[static_cast<std::size_t>(card)].slot, port);
}

bool FloorView::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const auto [card, port] = geometry_.hit(help->pos().x(), help->pos().y(), portsPerCard());
    // A tip is shown only over a port that has a cell.
    if (card >= 0 && port >= 0 && static_cast<std::size_t>(card) < cards_.size()) {
        const FloorCard& c = cards_[static_cast<std::size_t>(card)];
        if (static_cast<std::size_t>(port) < c.cells.size()) {
            QToolTip::showText(
                help->globalPos(),
                Qt::convertFromPlainText(fromLatin1(c.cells[static_cast<std::size_t>(port)].tip)),
                this);
            return true;
        }
    }
    // Elsewhere any tip is hidden and the event is ignored, yet it counts as handled, so QWidget's
    // own tooltip handling does not run.
    QToolTip::hideText();
    event->ignore();
    return true;
}

FloorOverview::FloorOverview(QWidget* parent)
    : QDockWidget(QStringLiteral("Floor Overview"), parent) {
    setObjectName("FloorOverview");
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);
    area_ = new QScrollArea(this);
    area_->setObjectName("FloorArea");
    // The cards are laid out to the viewport's width, so there is nothing to scroll sideways.
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there: a bar that came and went would lay the cards out again and again.
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The view sizes itself through setFixedSize in layoutFor; the scroll area must not resize it.
    area_->setWidgetResizable(false);
    view_ = new FloorView;
    area_->setWidget(view_);
    // The filter sees the viewport's resizes, which drive every layout.
    area_->viewport()->installEventFilter(this);
    setWidget(area_);
}

void FloorOverview::setCards(std::vector<FloorCard> cards) {
    view_->setCards(std::move(cards));
}

bool FloorOverview::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_->viewport() && event->type() == QEvent::Resize) {
        const QSize s = area_->viewport()->size();
        // A scroll bar that comes or goes changes the width again: the cards follow it.
        view_->layoutFor(s.width(), s.height());
    }
    // The event always goes on to the dock's own filter, resize or not.
    return QDockWidget::eventFilter(watched, event);
}

}  // namespace mx40d::ui
