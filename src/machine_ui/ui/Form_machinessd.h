#pragma once

#include <QFrame>

#include "machine_ui/PortTable.h"

class QLabel;
class QProgressBar;

namespace mx40d::ui {

// One drive port's tile in the machine window of a machine of layout kind 1 (unit
// Form_machinessd): a framed gray panel with the port number and places for the drive's
// model, version, serial number, capacity, state, speed, progress and result, filled from the
// port's row as it changes. Every text stays inside its label's bounds, and the result label
// is clipped by the tile.
class PortTile final : public QFrame {
    Q_OBJECT

  public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 110;

    PortTile(QWidget* machineWindow, int left, int top, int portNumber);
    // The empty state: gray panel, empty texts, no progress bar and no result.
    void Clear();
    // The port as its row shows it: texts, the progress bar while the port works, the large
    // result at the end of its run, and the tile's colour by the port's tone.
    void showPort(const PortGlance& port);
    // The tile's colour for a port's tone (the cleared gray for an empty port).
    static QColor toneColour(PortGlance::Tone tone);
    PortGlance::Tone tone() const { return tone_; }

    QLabel* numberLabel = nullptr;
    QLabel* modelLabel = nullptr;
    QLabel* versionLabel = nullptr;
    QLabel* serialLabel = nullptr;
    QLabel* capacityLabel = nullptr;
    QLabel* stateLabel = nullptr;
    QLabel* speedLabel = nullptr;
    QLabel* spareLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* resultLabel = nullptr;

  private:
    PortGlance::Tone tone_ = PortGlance::Tone::Empty;
};

}  // namespace mx40d::ui
