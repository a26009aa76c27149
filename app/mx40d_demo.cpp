// mx40d-demo: the monitor's window over simulated machines on the real clock, with a
// "Simulation" menu to plug machines in and out, run jobs at their front panels, fill their
// logs and inject faults. Machines written outside the project can join over Unix sockets.
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/ui/DialogSeams.h"
#include "base/ui/Guarded.h"
#include "hid/MachineIds.h"
#include "hid/SocketHid.h"
#include "machine_ui/ui/Form_machinehdd.h"
#include "reports/ui/Form_logdata_hdd.h"
#include "shell/ui/Mx40d_main.h"
#include "shell/ui/SingleInstance.h"
#include "shell/ui/Termination.h"
#include "sim/SimHidBackend.h"
#include "sim/ui/SimulationMenu.h"

using namespace mx40d;
namespace fs = std::filesystem;

namespace {

// Printed on -h or --help, and after every bad option through usage.
const char* const kHelp =
    "usage: mx40d-demo [--folder DIR] [--machines N] [--records N] [--quit-after SECONDS]\n"
    "                  [--screenshot FILE] [--machine-socket PATH]... [--front-panel-jobs]\n"
    "                  [--ports N] [--grid] [--maximized]\n"
    "\n"
    "  --folder DIR           the work folder (DATABASE, DEBUG_SESSION, geometry file and\n"
    "                         application log); by default mx40d-demo in the user's data\n"
    "                         folder, created\n"
    "  --machines N           simulated machines plugged in at start (0 to 10; default 2),\n"
    "                         duplicators and erasers in turn\n"
    "  --records N            records each of those machines holds in its log at start\n"
    "                         (default 24 for a duplicator, 16 for an eraser)\n"
    "  --quit-after SECONDS   closes the window after that long\n"
    "  --screenshot FILE      saves the main window as PNG just before quitting, then each\n"
    "                         machine's page (FILE-1.png, ...), the first machine's own\n"
    "                         window (FILE-machine.png) and its log report window with a\n"
    "                         report (FILE-logreport.png)\n"
    "  --machine-socket PATH  listens at PATH: each connection is a machine exchanging\n"
    "                         65-byte reports both ways (may be given more than once)\n"
    "  --front-panel-jobs     ten seconds in, every other duplicator starts a copy and the\n"
    "                         rest of the machines a 7-pass erase at their front panels\n"
    "  --ports N              drive ports of each of those machines (1 to 40; default 12 for\n"
    "                         a duplicator, 8 for an eraser)\n"
    "  --grid                 those machines ask for the port grid in their own windows\n"
    "                         instead of the port tiles\n"
    "  --maximized            the window starts maximised\n"
    "  -h, --help             this text\n";

// The first machine's own window (FILE-machine.png) and its panel's log report window with
// the report of its last thirty days (FILE-logreport.png), shown without waiting on them.
// The machines' pages, by their captions.
void printPages(ui::TForm_MX40D& window) {
    // Collects every tab caption of the page control and prints them joined on one line. It runs
    // both at the timed quit and when the demo is ended from outside.
    QStringList pages;
    for (int i = 0; i < window.pageControl()->count(); ++i)
        pages << window.pageControl()->tabText(i);
    std::cout << "mx40d-demo: pages: " << pages.join(QStringLiteral(", ")).toStdString()
              << std::endl;
}

// Only the first tab's machine is used; a negative controller means that tab has no machine, and
// nothing is saved.
void saveMachineWindows(ui::TForm_MX40D& window, const QString& base) {
    const int controller = window.controllerOfTab(0);
    if (controller < 0) return;
    window.openMachineWindow(controller);
    // The machine window is looked up as a child of the main window once opened; processEvents
    // lets it lay out and paint before it is grabbed.
    if (auto* machine = window.findChild<ui::TFormMachine*>()) {
        QApplication::processEvents();
        machine->grab().save(base + QStringLiteral("-machine.png"), "PNG");
        machine->close();
    }
    // The panel of the first page is needed for the log report; a machine without the log report
    // button saves no report picture.
    auto* panel = window.pageControl()->widget(0)->findChild<ui::MachinePanel*>();
    if (panel == nullptr || panel->button(JobControls::GenerateLogReport) == nullptr) return;
    // The dialog seam is replaced so that a dialog is only shown and 0 is returned at once; the
    // log report window then opens without a modal loop and control comes back here to fill and
    // grab it. No step here puts the seam back.
    ui::DialogSeams::exec() = [](QDialog* d) {
        d->show();
        return 0;
    };
    panel->openLogReportWindow();
    ui::TForm_HDD_LogData* log = panel->logWindow();
    if (log == nullptr) return;
    // The report covers the last thirty days: the start picker is set first, then the generate
    // button's handler runs as a click would.
    log->DateTimePicker_start->setDate(QDate::currentDate().addDays(-30));
    log->Button_generateReportClick();
    QApplication::processEvents();
    log->grab().save(base + QStringLiteral("-logreport.png"), "PNG");
    // done(0) ends the dialog after its picture is saved.
    log->done(0);
}

// Prints the problem and the full help and gives exit code 1, which main returns at once.
int usage(const std::string& problem) {
    std::cerr << "mx40d-demo: " << problem << "\n" << kHelp;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder;
    // Two machines unless --machines says otherwise.
    int machines = 2;
    // -1 for records and ports leaves each machine its own default (24 or 16 records, 12 or 8
    // ports); -1 for quitAfter means the demo never quits by itself.
    int records = -1;
    int quitAfter = -1;
    std::string screenshot;
    std::vector<std::string> sockets;
    bool frontPanelJobs = false;
    int ports = -1;
    bool grid = false;
    bool maximized = false;
    // Every option is parsed before the application is made, so --help and bad options work
    // without a display.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kHelp;
            return 0;
        }
        // The three flags take no value; the chained conditional picks which bool is set.
        if (a == "--front-panel-jobs" || a == "--grid" || a == "--maximized") {
            (a == "--grid" ? grid : a == "--maximized" ? maximized : frontPanelJobs) = true;
            continue;
        }
        // Every other option, known or not, takes the next argument, so a last option without one
        // is refused here first.
        if (i + 1 >= argc) return usage("missing value after " + a);
        const std::string v = argv[++i];
        char* end = nullptr;
        if (a == "--folder") {
            folder = v;
        } else if (a == "--machines") {
            // strtol leaves end at the first character that is not a digit, so "3x" is refused;
            // the range checks then bound the value.
            const long n = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || n < 0 || n > 10) return usage("--machines is 0 to 10");
            machines = static_cast<int>(n);
        } else if (a == "--records") {
            const long n = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || n < 0 || n > 1000000) return usage("--records is 0 to 1000000");
            records = static_cast<int>(n);
        } else if (a == "--quit-after") {
            const long n = std::strtol(v.c_str(), &end, 10);
            // At most a day, 86400 seconds, so quitAfter * 1000 in the timer stays within int at
            // 86,400,000 ms.
            if (*end != '\0' || n < 0 || n > 24L * 3600)
                return usage("--quit-after takes seconds (at most a day)");
            quitAfter = static_cast<int>(n);
        } else if (a == "--ports") {
            const long n = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || n < 1 || n > 40) return usage("--ports is 1 to 40");
            ports = static_cast<int>(n);
        } else if (a == "--screenshot") {
            screenshot = v;
        } else if (a == "--machine-socket") {
            sockets.push_back(v);
        } else {
            return usage("unknown option " + a);
        }
    }
    // The options first: --help and bad options need no display.
    ui::MonitorApplication app(argc, argv);
    // Without --folder, mx40d-demo under the user's generic data folder.
    if (folder.empty())
        folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                     .filePath(QStringLiteral("mx40d-demo"))
                     .toStdString();
    std::error_code ec;
    // The error_code overloads do not throw and clear ec on success, so the check sees the change
    // of folder; a folder that could not be made cannot be entered either, and is exit 2.
    fs::create_directories(folder, ec);
    fs::current_path(folder, ec);
    if (ec) {
        std::cerr << "mx40d-demo: cannot use the folder " << folder << ": " << ec.message() << "\n";
        return 2;
    }
    // Made absolute after the change of folder, so a relative FILE is taken inside the work
    // folder.
    if (!screenshot.empty()) screenshot = fs::absolute(screenshot, ec).string();

    // A different instance name from the monitor's, so the demo and the real monitor can run side
    // by side while a second demo only raises the first.
    ui::SingleInstance instance(QStringLiteral("mx40d-demo"));
    if (!instance.claim()) {
        std::cout << "mx40d-demo: already running; asked it to come forward\n";
        return 0;
    }

    SystemClock clock;
    // The simulated machines run on the same real clock as the window.
    sim::SimHidBackend simulated(clock);
    SocketHidBackend outside;
    for (const std::string& path : sockets) {
        std::string error;
        // Each socket path listens on its own; its connections are presented under the
        // duplicator's product ID. A path that cannot be listened at stops the demo with exit 2
        // before any window exists.
        if (!outside.listen(path, usb::kProductDuplicator, error)) {
            std::cerr << "mx40d-demo: cannot listen at " << path << ": " << error << "\n";
            return 2;
        }
    }
    // The composite joins both backends, each with its own hot-plug source, so the window sees a
    // single backend and a single hot-plug source.
    CompositeHidBackend backend;
    backend.add(&simulated, &simulated.hotplug());
    backend.add(&outside, &outside);

    std::unique_ptr<ui::TForm_MX40D> made;
    if (!ui::runGuarded([&] {
            ui::TForm_MX40D::Env env;
            env.clock = &clock;
            env.backend = &backend;
            // The composite is also the hot-plug source, forwarding the events of both parts.
            env.hotplug = &backend;
            env.workFolder = fs::current_path();
            // With the error_code overload a failure leaves an empty path instead of throwing out
            // of the guarded start-up.
            env.programFile = fs::canonical("/proc/self/exe", ec);
            made = std::make_unique<ui::TForm_MX40D>(env);
        }))
        return 1;
    ui::TForm_MX40D& window = *made;
    // The Simulation menu goes into the window's menu bar and works on the simulated backend only;
    // socket machines are not in it.
    ui::SimulationMenu simulation(simulated, window.menuBar(), &window);
    // Machines alternate by position: 0, 2, 4 are duplicators and 1, 3 erasers. The last argument
    // is 0 with --grid and 1 otherwise.
    for (int i = 0; i < machines; ++i)
        simulation.plugIn(i % 2 == 0 ? kDuplicatorKind : kEraserKind, records, ports, grid ? 0 : 1);
    QObject::connect(&instance, &ui::SingleInstance::raiseRequested, &window, [&window] {
        std::cout << "mx40d-demo: a second start asked this window to come forward" << std::endl;
        if (window.isMinimized()) window.showNormal();
        window.raise();
        window.activateWindow();
    });
    if (frontPanelJobs) {
        // Ten seconds after start. Duplicators are counted as met: the 1st, 3rd, 5th copy and the
        // 2nd, 4th erase, while every eraser runs the 7-pass erase. Example: four machines (dup,
        // eraser, dup, eraser) give copy, erase, erase, erase.
        QTimer::singleShot(10000, &window, [&] {
            int duplicators = 0;
            for (const std::string& path : simulation.paths()) {
                sim::SimMachine* m = simulated.machine(path);
                // A machine unplugged from the menu in the meantime is skipped.
                if (m == nullptr) continue;
                const bool copy = m->config().kind == kDuplicatorKind && duplicators++ % 2 == 0;
                m->startJob(copy ? kJobCopy : kJobErase7Pass);
            }
        });
    }
    if (quitAfter >= 0) {
        // The seconds of --quit-after as milliseconds; 0 fires on the first turn of the event
        // loop.
        QTimer::singleShot(quitAfter * 1000, &window, [&] {
            printPages(window);
            if (!screenshot.empty()) {
                // The window as it is, then each machine's page: FILE, FILE-1.png, ...
                if (!window.grab().save(QString::fromStdString(screenshot), "PNG"))
                    std::cerr << "mx40d-demo: cannot save the screenshot " << screenshot << "\n";
                // A final ".png" is cut once to make the base: "shot.png" gives "shot", so the
                // pages are "shot-1.png", "shot-2.png"; "shot.jpg" stays whole and gives
                // "shot.jpg-1.png".
                const QString base =
                    QString::fromStdString(screenshot)
                        .chopped(screenshot.size() > 4 &&
                                         screenshot.substr(screenshot.size() - 4) == ".png"
                                     ? 4
                                     : 0);
                // Each page is made current before the grab so that it is the one drawn; the last
                // page stays selected afterwards.
                for (int i = 0; i < window.pageControl()->count(); ++i) {
                    window.pageControl()->setCurrentIndex(i);
                    window.grab().save(base + QStringLiteral("-%1.png").arg(i + 1), "PNG");
                }
                saveMachineWindows(window, base);
            }
            // Closed as the operator would close it, after every picture is saved.
            window.close();
        });
    }
    // Ended from outside (a session's end, kill): the pages as they were, then closed as the
    // operator would close it.
    ui::closeOnTermination(&window, [&window] { printPages(window); });
    // The geometry is set before asking for the maximised state.
    if (maximized) {
        // The whole screen also where no window manager maximises.
        window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        window.showMaximized();
    } else
        window.show();
    // The working folder is still the work folder set at start, so its DATABASE folder is the one
    // the run used.
    const int rc = app.exec();
    std::cout << "mx40d-demo: databases in " << (fs::current_path() / "DATABASE").string()
              << (screenshot.empty() ? "" : ", screenshot " + screenshot) << std::endl;
    return rc;
}
