#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;

namespace mx40d::ui {

// One drive port's tile in the machine window of a machine of layout kind 1 (unit
// Form_machinessd): a framed gray panel with the port number and places for the drive's
// model, version, serial number, capacity, state, speed, progress and result. Only the number
// is ever filled; the other places stay in the cleared state.
class PortTile final : public QFrame {
    Q_OBJECT

  public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 110;

    PortTile(QWidget* machineWindow, int left, int top, int portNumber);
    // The empty state: gray panel, empty texts, no progress bar and no result.
    void Clear();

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
};

}  // namespace mx40d::ui
