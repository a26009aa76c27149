/*
 * Builds and refreshes the PortTile frame. The constructor places fixed-position labels and a
 * progress bar, then calls Clear so the tile starts gray and empty. showPort takes a PortGlance
 * and writes only the texts that differ from what is shown. It replaces the background only when
 * the tone changes, and swaps the state and speed labels for the result label while a result is
 * present. Both showPort and Clear keep tone_ current, so a repeated call with an unchanged port
 * leaves the palette and texts alone.
 */
#include "machine_ui/ui/Form_machinessd.h"

#include <QLabel>
#include <QProgressBar>

#include "base/Fonts.h"
#include "base/ui/Latin1.h"
#include "machine_ui/MachineWindowLayout.h"

namespace mx40d::ui {

namespace {

const QColor kNavy(0, 0, 128);
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kGray(128, 128, 128);

// Creates a child label at fixed bounds that takes plain text, using the parent's font at
// `pointSize` and optionally bold. The text colour changes only when `colour` is given; otherwise
// the label keeps its palette's WindowText.
QLabel* label(QWidget* parent, const char* name, QRect bounds, int pointSize, Qt::Alignment align,
              const QColor* colour = nullptr, bool bold = false) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(bounds);
    l->setAlignment(align);
    l->setTextFormat(Qt::PlainText);  // drive texts are never markup
    // The constructor sets the tile's font before it creates any label, so each label inherits
    // that family and only its size and weight change here.
    QFont f = parent->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    l->setFont(f);
    if (colour != nullptr) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, *colour);
        l->setPalette(p);
    }
    return l;
}

}  // namespace

PortTile::PortTile(QWidget* machineWindow, int left, int top, int portNumber)
    : QFrame(machineWindow) {
    // The port number is zero-padded to two digits: port 7 gives "PortTile07" and port 12 gives
    // "PortTile12".
    setObjectName(QStringLiteral("PortTile%1").arg(portNumber, 2, 10, QLatin1Char('0')));
    setGeometry(left, top, kWidth, kHeight);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QFont f(QString::fromStdString(displayFont("Book Antiqua")));
    f.setPointSize(16);
    setFont(f);
    // Without auto-fill, the Window colour that showPort and Clear put in the palette would not be
    // painted behind the labels.
    setAutoFillBackground(true);

    const Qt::Alignment leftAligned = Qt::AlignLeft | Qt::AlignTop;
    const Qt::Alignment rightAligned = Qt::AlignRight | Qt::AlignTop;
    numberLabel = label(this, "numberLabel", {5, 0, 45, 48}, 24, leftAligned);
    // The number is set only here: Clear and showPort never touch numberLabel, so the port number
    // survives clearing.
    numberLabel->setText(fromLatin1(MachineWindowLayout::tileNumber(portNumber)));
    modelLabel = label(this, "modelLabel", {45, 0, 210, 16}, 12, leftAligned, &kNavy);
    versionLabel = label(this, "versionLabel", {45, 16, 210, 16}, 10, leftAligned, &kNavy);
    serialLabel = label(this, "serialLabel", {45, 32, 210, 16}, 10, leftAligned, &kNavy);
    capacityLabel = label(this, "capacityLabel", {255, 0, 100, 30}, 20, rightAligned, &kNavy);
    stateLabel = label(this, "stateLabel", {10, 58, 160, 22}, 12, leftAligned, &kBlue);
    speedLabel = label(this, "speedLabel", {160, 63, 190, 22}, 10, rightAligned, &kBlue);
    spareLabel = label(this, "spareLabel", {255, 30, 100, 28}, 16, rightAligned, &kBlue);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    progressBar->setGeometry(10, 80, 340, 25);
    progressBar->setOrientation(Qt::Horizontal);
    progressBar->setRange(0, 100);
    progressBar->setTextVisible(false);
    // The result label overlaps the state and speed labels, which showPort hides while a result
    // shows. Its bounds run past the tile's right edge (60 + 340 = 400 > 360), so the frame clips
    // it.
    resultLabel = label(this, "resultLabel", {60, 58, 340, 62}, 36, Qt::AlignLeft | Qt::AlignTop,
                        &kRed, true);
    // All labels and the progress bar must exist before Clear runs, because it touches each of
    // them.
    Clear();
}

// Each tone other than Empty maps to a fixed colour. Empty breaks out of the switch to the same
// gray that Clear paints, and so does any value outside the enum.
QColor PortTile::toneColour(PortGlance::Tone tone) {
    switch (tone) {
        case PortGlance::Tone::Empty:
            break;
        case PortGlance::Tone::Present:
            return {200, 200, 200};
        case PortGlance::Tone::Working:
            return {255, 236, 160};
        case PortGlance::Tone::Passed:
            return {170, 226, 170};
        case PortGlance::Tone::Failed:
            return {255, 176, 176};
    }
    return kGray;
}

void PortTile::showPort(const PortGlance& port) {
    // A port without a drive is the cleared tile.
    if (port.tone == PortGlance::Tone::Empty &&
        port.state.find_first_not_of(' ') == std::string::npos) {
        // Clear runs only when the tile does not already look cleared, so repeated empty ports do
        // not reset the palette and labels each time.
        if (tone_ != PortGlance::Tone::Empty || !resultLabel->isHidden() ||
            !progressBar->isHidden())
            Clear();
        return;
    }
    // The palette is replaced only on a change of tone, avoiding a repaint of the whole tile for
    // every call.
    if (tone_ != port.tone) {
        tone_ = port.tone;
        QPalette p = palette();
        p.setColor(QPalette::Window, toneColour(port.tone));
        setPalette(p);
    }
    // Comparing before setting keeps an unchanged text from being assigned again.
    const auto put = [](QLabel* l, const std::string& text) {
        const QString t = fromLatin1(text);
        if (l->text() != t) l->setText(t);
    };
    put(modelLabel, port.model);
    put(versionLabel, port.version);
    put(serialLabel, port.serial);
    put(capacityLabel, port.capacity);
    put(stateLabel, port.state);
    // The unit is added only to a non-empty speed: "520" shows as "520 MB/s", and an empty speed
    // leaves the label blank.
    put(speedLabel, port.speed.empty() ? std::string() : port.speed + " MB/s");
    // The result covers the state and the speed: they give way to it.
    const bool result = !port.result.empty();
    put(resultLabel, port.result);
    resultLabel->setVisible(result);
    stateLabel->setVisible(!result);
    speedLabel->setVisible(!result);
    // The bar shows only while the tone is Working and progress is not negative, so a negative
    // progress hides it even during work.
    const bool running = port.tone == PortGlance::Tone::Working && port.progress >= 0;
    if (running) progressBar->setValue(static_cast<int>(port.progress));
    progressBar->setVisible(running);
}

void PortTile::Clear() {
    tone_ = PortGlance::Tone::Empty;
    QPalette p = palette();
    p.setColor(QPalette::Window, kGray);
    setPalette(p);
    // Every text except the port number is emptied and shown again, undoing the hiding of the
    // state and speed labels that showPort applies under a result.
    for (QLabel* l : {modelLabel, versionLabel, serialLabel, capacityLabel, stateLabel, speedLabel,
                      spareLabel}) {
        l->clear();
        l->show();
    }
    progressBar->setValue(0);
    progressBar->hide();
    resultLabel->clear();
    resultLabel->hide();
}

}  // namespace mx40d::ui
