/*
 * Builds the two dialogs the machine pages share: one that edits a machine's nickname and one that
 * edits the nickname and the test report's file. Each is made on the first call to `shared()` and
 * kept for the life of the program, so every machine uses the same widgets. The settings dialog
 * works on string buffers the caller lends through `show`: its buttons write straight into them
 * while the dialog runs, and the pointers are dropped when it closes. A name change goes through
 * the nickname dialog's `ask`, and a file is picked through the save-file seam, whose answer is
 * encoded as a file-system name before it is stored.
 */
#include "machine_ui/ui/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/Fonts.h"
#include "base/ui/Guarded.h"
#include "base/ui/Latin1.h"

namespace mx40d::ui {

namespace {
// The longest nickname or output file name, in bytes, the settings dialog writes back into the
// caller's buffers.
constexpr std::size_t kBufferMax = 255;

// Sizes the font in pixels, so the dialogs keep the same text height whatever the screen's
// resolution.
QFont designed(const char* family, int pixelHeight) {
    QFont f(QString::fromStdString(displayFont(family)));
    f.setPixelSize(pixelHeight);
    return f;
}
}  // namespace

// The static pointer is made on the first call and never deleted; every caller gets the same
// dialog, and its edit keeps the last text until `ask` sets it again.
TForm_nickname& TForm_nickname::shared() {
    static TForm_nickname* dialog = new TForm_nickname;
    return *dialog;
}

TForm_nickname::TForm_nickname(QWidget* parent) : QDialog(parent) {
    setObjectName("Form_nickname");
    setWindowTitle(QStringLiteral("Nickname"));
    setGeometry(445, 295, 560, 300);
    setFont(designed("Book Antiqua", 16));
    auto* label = new QLabel(QStringLiteral("Change Machine Name"), this);
    label->setObjectName("Label1");
    label->move(48, 32);
    label->adjustSize();
    Edit_nickname = new QLineEdit(this);
    Edit_nickname->setObjectName("Edit_nickname");
    Edit_nickname->setGeometry(48, 56, 433, 28);
    Edit_nickname->setMaxLength(kMaxLength);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName("Button1");
    ok->setGeometry(184, 176, 121, 41);
    // The OK button ends the dialog with kOk (1) and Cancel with kCancel (3); `ask` treats any
    // result other than kOk as a cancel.
    connect(ok, &QPushButton::clicked, this, [this] { done(kOk); });
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName("Button2");
    cancel->setGeometry(360, 176, 121, 41);
    connect(cancel, &QPushButton::clicked, this, [this] { done(kCancel); });
}

// Example: a stored 56-byte name shows as its first 50 characters; on OK with the edit untouched
// the text still equals `shown`, so `name` keeps all 56 bytes; after any edit `name` becomes the
// edit's text as Latin-1.
bool TForm_nickname::ask(std::string& name) {
    // The edit holds 50 characters of a name the machine may keep up to 56 bytes of: a name
    // the operator did not edit goes back whole, not cut to what the edit showed.
    const QString shown = fromLatin1(name).left(kMaxLength);
    Edit_nickname->setText(shown);
    // Runs the dialog modally; on any result but kOk the name stays as it came in and the answer
    // is false.
    if (DialogSeams::exec()(this) != kOk) return false;
    if (Edit_nickname->text() != shown) name = toLatin1(Edit_nickname->text());
    return true;
}

TFormSetting& TFormSetting::shared() {
    static TFormSetting* dialog = new TFormSetting;
    return *dialog;
}

// Change and Select are wrapped by `guarded`; Exit only ends the dialog.
TFormSetting::TFormSetting(QWidget* parent) : QDialog(parent) {
    setObjectName("FormSetting");
    setWindowTitle(QStringLiteral("Setting"));
    setGeometry(390, 241, 624, 286);
    setFont(designed("Baskerville Old Face", 19));
    auto* change = new QPushButton(QStringLiteral("Change Machine Name"), this);
    change->setObjectName("Button_changeMachineName");
    change->setGeometry(32, 32, 225, 41);
    connect(change, &QPushButton::clicked, this,
            guarded([this] { Button_changeMachineNameClick(); }));
    auto* select = new QPushButton(QStringLiteral("Select Output Directory"), this);
    select->setObjectName("Button_selectOutputDirectory");
    select->setGeometry(32, 104, 225, 41);
    connect(select, &QPushButton::clicked, this,
            guarded([this] { Button_selectOutputDirectoryClick(); }));
    Label_outputDirectory = new QLabel(this);
    Label_outputDirectory->setObjectName("Label_outputDirectory");
    Label_outputDirectory->move(32, 152);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    exit->setObjectName("Button_exit");
    exit->setGeometry(448, 192, 113, 41);
    connect(exit, &QPushButton::clicked, this, &TFormSetting::Button_exitClick);
}

// An absent or empty buffer reads "No Output"; otherwise the stored bytes are decoded as a
// file-system name, the reverse of the `encodeName` used when a file is chosen.
void TFormSetting::setOutputFileBuffer(std::string* buffer) {
    outputFile_ = buffer;
    Label_outputDirectory->setText(
        buffer == nullptr || buffer->empty()
            ? QStringLiteral("No Output")
            : QFile::decodeName(
                  QByteArray(buffer->data(), static_cast<qsizetype>(buffer->size()))));
    Label_outputDirectory->adjustSize();
}

// The buffers are valid only while the exec runs; clearing them afterwards makes the click
// handlers, which test for null, do nothing outside a call to `show`.
void TFormSetting::show(std::string& nickname, std::string& outputFile) {
    setNicknameBuffer(&nickname);
    setOutputFileBuffer(&outputFile);
    DialogSeams::exec()(this);
    nickname_ = nullptr;
    outputFile_ = nullptr;
}

// The nickname dialog works on a copy; only on OK is the caller's buffer rewritten, cut to 255
// bytes (a 300-byte name returned unedited comes back as its first 255).
void TFormSetting::Button_changeMachineNameClick() {
    if (nickname_ == nullptr) return;
    std::string name = *nickname_;
    if (TForm_nickname::shared().ask(name)) *nickname_ = name.substr(0, kBufferMax);
}

// Asks for an .xml file to save the report in; a cancelled request (an empty answer) or an absent
// buffer leaves everything as it was.
void TFormSetting::Button_selectOutputDirectoryClick() {
    SaveFileRequest r;
    r.caption = QStringLiteral("Test report file");
    r.defaultSuffix = QStringLiteral("xml");
    r.filter = QStringLiteral("XML files (*.xml)");
    const QString chosen = DialogSeams::saveFile()(this, r);
    if (chosen.isEmpty() || outputFile_ == nullptr) return;
    // A file name is kept as the file system spells it; one too long for the buffer is refused
    // rather than cut to another file's name.
    const QByteArray name = QFile::encodeName(chosen);
    if (static_cast<std::size_t>(name.size()) > kBufferMax) return;
    *outputFile_ = std::string(name.constData(), static_cast<std::size_t>(name.size()));
    // The label shows the name as the file dialog gave it, before encoding.
    Label_outputDirectory->setText(chosen);
    Label_outputDirectory->adjustSize();
}

// Ends the exec with 0; `show` does not look at the result.
void TFormSetting::Button_exitClick() {
    done(0);
}

}  // namespace mx40d::ui
