/*
 * Builds the demo's Simulation menu on top of a SimHidBackend. plugIn() makes a machine
 * configuration from a per-kind counter and gives it to the backend under a path such as
 * sim:duplicator-1, remembering that path. rebuild() clears and refills the menu each time it is
 * about to show. Each remembered machine gets a submenu to plug or unplug it, start or end a
 * front-panel job, fill its log and inject faults. Paths are never removed, so an unplugged
 * machine keeps its submenu.
 */
#include "sim/ui/SimulationMenu.h"

#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>

#include "base/Text.h"

namespace mx40d::ui {

namespace {

// Indexed by FaultKind value in the enum's order, since the fault submenu casts each index back to
// FaultKind.
const char* const kFaultNames[sim::kFaultKindCount] = {
    "No answer",    "Late answer (7 s)", "Corrupt check value", "Wrong length",      "Wrong header",
    "Split answer", "Duplicated answer", "Unplug mid-command",  "Runt before answer"};

struct JobItem {
    std::uint8_t code;
    const char* name;
};
// The job codes offered for each kind, a subset of the codes startJob accepts.
const JobItem kDuplicatorJobs[] = {
    {1, "Copy"}, {2, "Compare"}, {3, "Copy+Compare"}, {4, "Scan"}, {26, "Get ID"}};
const JobItem kEraserJobs[] = {{5, "Quick erase"},  {6, "Full erase"},
                               {7, "DoD erase"},    {8, "DoD erase + verify"},
                               {9, "7-pass erase"}, {10, "Security erase"}};

}  // namespace

SimulationMenu::SimulationMenu(sim::SimHidBackend& backend, QMenuBar* bar, QWidget* dialogParent)
    : QObject(bar), backend_(backend), dialogParent_(dialogParent) {
    menu_ = bar->addMenu(QStringLiteral("&Simulation"));
    menu_->setObjectName("SimulationMenu");
    connect(menu_, &QMenu::aboutToShow, this, &SimulationMenu::rebuild);
    rebuild();
}

std::string SimulationMenu::plugIn(std::uint8_t kind, int records, int ports,
                                   std::uint8_t layoutKind) {
    // Only machines still plugged in count toward kMaxMachines, so unplugging one makes room for a
    // new one while its path stays.
    int plugged = 0;
    for (const std::string& p : paths_)
        plugged += backend_.plugged(p) ? 1 : 0;
    if (plugged >= kMaxMachines) return {};
    const bool eraser = kind == kEraserKind;
    // Numbers run from 1 for each kind and never go back: the third eraser is ERA-0003, "Erase bay
    // 3", at sim:eraser-3. Any kind other than an eraser is named and counted as a duplicator.
    const int n = ++made_[eraser ? 1 : 0];
    sim::SimMachineConfig c;
    c.kind = kind;
    c.machineId = cformat("%s-%04d", eraser ? "ERA" : "DUP", n);
    c.nickname = cformat("%s bay %d", eraser ? "Erase" : "Copy", n);
    // Zero or negative ports take the default of 8 for an eraser and 12 otherwise.
    c.ports = ports > 0 ? ports : eraser ? 8 : 12;
    c.portsPerBoard = 4;
    c.layoutKind = layoutKind;
    // A records value of 0 prefills nothing; only a negative value takes the default of 16 or 24.
    c.prefilledRecords = records >= 0 ? records : eraser ? 16 : 24;
    c.failureRate = 0.05;
    c.driveSectors = 62914560;  // 30 GiB drives: a copy takes a few minutes
    // Duplicator n seeds 7n+1 and eraser n seeds 7n+3, e.g. 8 and 10 for the first of each, so the
    // same order of plug-ins gives the same drives on every run.
    c.seed = static_cast<std::uint64_t>(n) * 7 + (eraser ? 3 : 1);
    const std::string path = cformat("sim:%s-%d", eraser ? "eraser" : "duplicator", n);
    backend_.addMachine(path, c);
    paths_.push_back(path);
    return path;
}

void SimulationMenu::rebuild() {
    // Rebuilt on aboutToShow so that plugged states and labels are current each time the menu
    // opens.
    menu_->clear();
    menu_->addAction(QStringLiteral("Plug in a duplicator"), this,
                     [this] { plugIn(kDuplicatorKind); });
    menu_->addAction(QStringLiteral("Plug in an eraser"), this, [this] { plugIn(kEraserKind); });
    menu_->addSeparator();
    for (const std::string& path : paths_) {
        sim::SimMachine* m = backend_.machine(path);
        // A path the backend no longer knows gets no submenu.
        if (m == nullptr) continue;
        const bool plugged = backend_.plugged(path);
        QMenu* sub =
            menu_->addMenu(QString::fromLatin1(cformat("%s (%s)%s", m->config().machineId.c_str(),
                                                       path.c_str(), plugged ? "" : " - unplugged")
                                                   .c_str()));
        if (plugged)
            sub->addAction(QStringLiteral("Unplug"), this, [this, path] { backend_.unplug(path); });
        else
            sub->addAction(QStringLiteral("Plug in again"), this,
                           [this, path] { backend_.plug(path); });
        QMenu* jobs = sub->addMenu(QStringLiteral("Start a job at the front panel"));
        const bool eraser = m->config().kind == kEraserKind;
        // The chosen array is copied into a temporary vector so that one loop serves both kinds;
        // each action captures its job code by value.
        for (const JobItem& j :
             eraser ? std::vector<JobItem>(std::begin(kEraserJobs), std::end(kEraserJobs))
                    : std::vector<JobItem>(std::begin(kDuplicatorJobs), std::end(kDuplicatorJobs)))
            jobs->addAction(QString::fromLatin1(j.name), this,
                            [m, code = j.code] { m->startJob(code); });
        sub->addAction(QStringLiteral("Finish the run (front panel)"), this,
                       [m] { m->finishJob(); });
        sub->addAction(QStringLiteral("Stop the job (front panel)"), this, [m] { m->stopJob(); });
        sub->addAction(QStringLiteral("Fill the log with records..."), this, [this, m] {
            bool ok = false;
            const int n =
                QInputDialog::getInt(dialogParent_, QStringLiteral("Fill the log"),
                                     QStringLiteral("Records to add:"), 100, 1, 1000000, 100, &ok);
            if (!ok) return;
            for (int i = 0; i < n; ++i) {
                LogRecord r(m->config().kind);
                // Ports cycle from 1, e.g. 1..12 and again for 12 ports; a machine with 0 ports
                // puts every record on port 1.
                r.setPortNo(static_cast<std::uint16_t>(1 + i % std::max(1, m->ports())));
                r.setSectorSize(512);
                r.setModel("SIMDISK HD500G");
                r.setCapacity(m->config().driveSectors);
                const LocalTime t = m->machineClock();
                // The year is stored as its offset from 2000 in one byte.
                r.setDate({static_cast<std::uint8_t>(t.year - 2000),
                           static_cast<std::uint8_t>(t.month), static_cast<std::uint8_t>(t.day),
                           static_cast<std::uint8_t>(t.hour), static_cast<std::uint8_t>(t.minute),
                           static_cast<std::uint8_t>(t.second)});
                // Job code 6 for an eraser and 1 otherwise, matching "Full erase" and "Copy" in
                // the lists above; every filled record gets group 200.
                r.setJobCode(m->config().kind == kEraserKind ? 6 : 1);
                r.setJobGroupNo(200);
                // appendLogRecord numbers each record as the next one, so the fill continues the
                // log after its newest record.
                m->appendLogRecord(r);
            }
        });
        QMenu* faults = sub->addMenu(QStringLiteral("Inject a fault in the next answer"));
        for (int k = 0; k < sim::kFaultKindCount; ++k)
            faults->addAction(QString::fromLatin1(kFaultNames[k]), this, [m, k] {
                // Using kAnyCommand means the next answer to any command gets the fault; choosing
                // several queues them in order.
                m->injectFault(sim::kAnyCommand, static_cast<sim::FaultKind>(k));
            });
    }
}

}  // namespace mx40d::ui
