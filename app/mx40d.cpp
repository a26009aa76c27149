// mx40d: the monitor, with the machines attached over USB (the kernel's hidraw nodes, hot-plug
// through udev). It keeps its DATABASE and DEBUG_SESSION folders, geometry file and
// application log in the current folder, or in the work folder given (see --help).
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/ui/Guarded.h"
#include "base/ui/WindowNotice.h"
#include "hid/HidrawBackend.h"
#include "hid/MachineIds.h"
#include "hid/UdevHotplugSource.h"
#include "shell/MachineHub.h"
#include "shell/StartupFiles.h"
#include "shell/ui/Mx40d_main.h"
#include "shell/ui/SingleInstance.h"
#include "shell/ui/Termination.h"

using namespace mx40d;

namespace {

const char* const kHelp =
    "usage: mx40d [--work-folder DIR]\n"
    "\n"
    "The MX40D monitor: finds the duplicator and eraser machines on USB, shows every drive\n"
    "port live, runs their jobs, copies their job logs and prints their reports.\n"
    "\n"
    "  --work-folder DIR  the folder for the machine database (DATABASE), debug files\n"
    "                     (DEBUG_SESSION), window places and application log, made when\n"
    "                     missing; without it, the folder the monitor is started in\n"
    "  -h, --help         this text\n";

}  // namespace

int main(int argc, char** argv) {
    // The options first: --help needs no display.
    std::filesystem::path workFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kHelp;
            return 0;
        }
        if (a == "--work-folder") {
            if (i + 1 >= argc) {
                std::cerr << "mx40d: missing value after --work-folder\n" << kHelp;
                return 1;
            }
            workFolder = argv[++i];
            continue;
        }
        std::cerr << "mx40d: unknown option " << a << "\n" << kHelp;
        return 1;
    }
    // An exception that escapes a handler is shown and the event loop goes on.
    ui::MonitorApplication app(argc, argv);
    // The window belongs to the installed desktop entry (its name and icon in the task bar).
    QGuiApplication::setDesktopFileName(QStringLiteral("example.orvane.mx40d"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("example.orvane.mx40d")));
    ui::SingleInstance instance(QStringLiteral("mx40d"));
    if (!instance.claim()) return 0;  // the running monitor comes forward instead
    if (!workFolder.empty()) {
        // A read-only or full home folder is told in plain words, not found out later.
        const std::string problem = shell::useWorkFolder(workFolder);
        if (!problem.empty()) {
            std::cerr << "mx40d: " << problem << "\n";
            QMessageBox::critical(nullptr, QStringLiteral("MX40D"),
                                  QString::fromStdString(problem));
            return 2;
        }
    }

    SystemClock clock;
    // On Linux the hidraw nodes, waited on; hidapi is the seam for other systems.
    HidrawBackend backend;
    UdevHotplugSource hotplug;
    // One that escapes start-up is shown, and the monitor does not start.
    std::unique_ptr<ui::TForm_MX40D> made;
    if (!ui::runGuarded([&] {
            ui::TForm_MX40D::Env env;
            env.clock = &clock;
            env.backend = &backend;
            env.hotplug = &hotplug;
            env.workFolder = std::filesystem::current_path();
            env.programFile = std::filesystem::canonical("/proc/self/exe");
            made = std::make_unique<ui::TForm_MX40D>(env);
        }))
        return 1;
    ui::TForm_MX40D& window = *made;
    // A machine this user may not open: said once, in plain words.
    bool told = false;
    backend.setOnAccessDenied(usb::kVendorId, [&](const std::string& path) {
        if (told) return;
        told = true;
        QTimer::singleShot(0, &window, [&window, path] {
            QMessageBox::warning(&window, QStringLiteral("Message"),
                                 ui::fromLatin1(accessDeniedText(path)));
        });
    });
    QObject::connect(&instance, &ui::SingleInstance::raiseRequested, &window, [&window] {
        if (window.isMinimized()) window.showNormal();
        window.raise();
        window.activateWindow();
    });
    ui::closeOnTermination(&window);
    window.show();
    return app.exec();
}
