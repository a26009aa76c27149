#pragma once

#include <QDockWidget>
#include <QWidget>

#include <functional>
#include <vector>

#include "shell/Floor.h"

class QScrollArea;

namespace mx40d::ui {

// The cards of the floor overview, drawn as the floor computed them: per machine its name and
// ID, job, stage and time in the job, a cell per port (colour by its tone, a progress bar, the
// speed where there is room, the whole row on hover), the counts and the total speed. Texts
// are cut to their places; nothing is drawn outside a card.
class FloorView final : public QWidget {
    Q_OBJECT

  public:
    explicit FloorView(QWidget* parent = nullptr);

    void setCards(std::vector<FloorCard> cards);
    const std::vector<FloorCard>& cards() const { return cards_; }
    const FloorGeometry& geometry() const { return geometry_; }
    // Lays the cards out for a viewport of `width` x `height`.
    void layoutFor(int width, int height);

    // A click on a card (port -1) or on one of its ports.
    std::function<void(int slot, int port)> onClick;

    static QColor toneColour(PortGlance::Tone tone);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    std::vector<int> portsPerCard() const;
    void paintCard(class QPainter& p, std::size_t i);

    std::vector<FloorCard> cards_;
    FloorGeometry geometry_;
    int viewWidth_ = 0;
    int viewHeight_ = 0;
};

// The floor overview's pane: a dock the operator can show, hide and place, its cards in a
// scrolling area that lays them out afresh whenever its size changes.
class FloorOverview final : public QDockWidget {
    Q_OBJECT

  public:
    explicit FloorOverview(QWidget* parent = nullptr);
    FloorView* view() const { return view_; }
    QScrollArea* area() const { return area_; }
    void setCards(std::vector<FloorCard> cards);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QScrollArea* area_;
    FloorView* view_;
};

}  // namespace mx40d::ui
