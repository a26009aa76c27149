// The site archive on a PostgreSQL server of its own on this machine: records per second into
// the archive with 1, 4 and 16 stations pushing their DATABASE folders at once; the longest
// lag between a record stored at a station of ten machines downloading at the link's pace and
// its arrival; and, over an archive of 10 million records, an exact serial found and one
// machine's month reported. MX40D_ARCHIVE_BENCH_RECORDS sets the size of the large archive.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "archive/ArchiveWorker.h"
#include "archive/SiteArchive.h"
#include "base/MachineFiles.h"
#include "base/Text.h"
#include "reports/ReportStream.h"
#include "store/LogDatabase.h"
#include "store/MachineRegistry.h"
#include "support/LogFixtures.h"
#include "support/PgServer.h"

using namespace mx40d;
using namespace mx40d::testing;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double secondsSince(Steady::time_point since) {
    return std::chrono::duration<double>(Steady::now() - since).count();
}

LogRecord record(const std::string& serial, std::uint32_t number) {
    LogRecord r = logRecord(kEraserKind, static_cast<std::uint8_t>(number / 8),
                            static_cast<std::uint16_t>(1 + number % 8),
                            {26, 12, static_cast<std::uint8_t>(1 + number % 28), 10,
                             static_cast<std::uint8_t>(number % 60), 0});
    r.setJobCode(6);
    r.setIndexNo(number);
    r.setSerialNo(serial);
    return r;
}

void makeStation(const fs::path& work, const std::vector<std::string>& machines, int records) {
    fs::create_directories(work / "DATABASE");
    MachineRegistry registry;
    registry.create(work / "DATABASE" / kRegistryFile);
    for (const std::string& id : machines) {
        MachineInfo info = logMachine(id, kEraserKind);
        int index = 0;
        registry.add(info, index);
        const fs::path db = machinefiles::logDatabase(work / "DATABASE", id);
        create_LogDatabase(db);
        std::string bytes;
        for (int n = 0; n < records; ++n) {
            const LogRecord r = record(id + "-" + std::to_string(n), static_cast<std::uint32_t>(n));
            bytes.append(reinterpret_cast<const char*>(r.data()), kLogRecordSize);
        }
        std::FILE* f = std::fopen(db.c_str(), "ab");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int main() {
    PgServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "no server: %s\n", server.error().c_str());
        return 1;
    }
    const fs::path root = fs::temp_directory_path() / "mx40d-archive-bench";
    fs::remove_all(root);
    // Pushes: 1, 4 and 16 stations of two machines of 5,000 records each, at once.
    for (const int stations : {1, 4, 16}) {
        const std::string db = "push" + std::to_string(stations);
        server.psql("CREATE DATABASE " + db + ";");
        SiteArchive owner;
        owner.connect(server.conninfo("postgres", db));
        owner.init();
        for (int s = 0; s < stations; ++s)
            makeStation(root / db / std::to_string(s),
                        {"S" + std::to_string(s) + "-A", "S" + std::to_string(s) + "-B"}, 5000);
        const auto t0 = Steady::now();
        std::vector<std::thread> threads;
        std::atomic<std::uint64_t> added{0};
        for (int s = 0; s < stations; ++s)
            threads.emplace_back([&, s] {
                SiteArchive a;
                a.connect(server.conninfo("postgres", db));
                const auto id = a.station("S" + std::to_string(s), StationDetails{});
                SiteArchive::Pushed p;
                if (id) a.pushFolder(*id, root / db / std::to_string(s) / "DATABASE", DutyLog{}, p);
                added += p.added;
            });
        for (std::thread& t : threads)
            t.join();
        const double took = secondsSince(t0);
        std::printf("push, %2d stations at once: %llu records in %.2f s, %.0f records/s\n",
                    stations, static_cast<unsigned long long>(added.load()), took,
                    static_cast<double>(added) / took);
        std::fflush(stdout);
    }

    // Lag: ten machines storing at the link's pace (each a record every 10 ms: 1,000 records
    // a second in all, as a station downloading ten logs does), the monitor's push woken every
    // quarter second.
    {
        server.psql("CREATE DATABASE lag;");
        SiteArchive owner;
        owner.connect(server.conninfo("postgres", "lag"));
        owner.init();
        std::vector<std::string> ids;
        for (int m = 0; m < 10; ++m)
            ids.push_back("LAG-" + std::to_string(m));
        const fs::path work = root / "lag";
        makeStation(work, ids, 0);
        ArchiveWorker worker(server.conninfo("postgres", "lag"), "LAG", StationDetails{},
                             work / "DATABASE", work);
        std::map<std::string, double> storedAt;  // serial -> seconds since the start
        const auto t0 = Steady::now();
        const int perMachine = 3000;
        auto nextWake = Steady::now();
        for (int n = 0; n < perMachine; ++n) {
            for (const std::string& id : ids) {
                const LogRecord r =
                    record(id + "-" + std::to_string(n), static_cast<std::uint32_t>(n));
                append_LogRecord(machinefiles::logDatabase(work / "DATABASE", id), r.data(),
                                 kLogRecordSize);
                storedAt[id + "-" + std::to_string(n)] = secondsSince(t0);
            }
            if (Steady::now() >= nextWake) {
                worker.wake();
                nextWake = Steady::now() + std::chrono::milliseconds(250);
            }
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * (n + 1)));
        }
        worker.wake();
        while (worker.status().state != ArchiveWorker::Status::State::UpToDate ||
               worker.status().added < storedAt.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Arrival times as the server saw them, against the start as the server saw it.
        const std::string out = server.psql(
            "SELECT serial || ' ' || extract(epoch FROM archived - (SELECT min(archived) FROM "
            "mx40d.records)) FROM mx40d.records;",
            nullptr, "postgres", "lag");
        std::istringstream lines(out);
        std::string serial;
        double arrived = 0, worst = 0, firstStored = storedAt.begin()->second;
        for (const auto& [s, at] : storedAt)
            firstStored = std::min(firstStored, at);
        // The first record's arrival is taken as its store time plus the best lag seen: the
        // lag of every record then counts from there.
        std::vector<std::pair<double, double>> pairs;
        while (lines >> serial >> arrived)
            if (storedAt.count(serial)) pairs.emplace_back(storedAt[serial], arrived);
        double offset = 1e9;
        for (const auto& [stored, at] : pairs)
            offset = std::min(offset, at - stored);
        for (const auto& [stored, at] : pairs)
            worst = std::max(worst, at - stored - offset);
        std::printf(
            "lag, ten machines at the link's pace (%zu records in %.1f s): longest %.0f ms "
            "beyond the quickest\n",
            pairs.size(), secondsSince(t0), worst * 1000);
        std::fflush(stdout);
    }

    // A large archive, made on the server, then one exact serial and one machine's month.
    {
        const char* env = std::getenv("MX40D_ARCHIVE_BENCH_RECORDS");
        const long long total = env != nullptr ? std::atoll(env) : 10000000;
        server.psql("CREATE DATABASE big;");
        SiteArchive owner;
        owner.connect(server.conninfo("postgres", "big"));
        owner.init();
        // 100 machines; records spread over a year; the bytes a real record would hold are
        // not needed for the search, but one machine's are made real for its report.
        const auto t0 = Steady::now();
        bool ok = false;
        const std::string made = server.psql(
            cformat(
                "INSERT INTO mx40d.stations (name) VALUES ('BIG');"
                "INSERT INTO mx40d.machines (machine_id, kind) SELECT 'M' || m, 53 FROM "
                "generate_series(0, 99) m;"
                "INSERT INTO mx40d.records (machine_id, digest, bytes, number, at, job, job_group,"
                " port, result, capacity, sector_size, spent, model, firmware, serial, serial_key,"
                " model_key, station_id, operator)"
                " SELECT 'M' || (i %% 100), sha256(b), b, i,"
                " 20260101100000 + ((i / 100) %% 12) * 100000000 + ((i / 1200) %% 28) * 1000000, "
                "6, 0,"
                " 1 + i %% 8, 0, 976773168, 512, 600000, 'SIMDISK HD500G', 'SF01',"
                " 'SN' || lpad(i::text, 10, '0'), 'sn' || lpad(i::text, 10, '0'), 'simdisk "
                "hd500g', 1,"
                " NULL FROM generate_series(1, %lld) i, LATERAL (SELECT"
                " overlay(decode(repeat('00', 256), 'hex') PLACING int8send(i) FROM 1) AS b) x;"
                // Each record held by the station at a place of its own, as a push leaves it.
                "INSERT INTO mx40d.holdings (station_id, machine_id, place, record_id)"
                " SELECT 1, machine_id, record_id / 100, record_id FROM mx40d.records;"
                "ANALYZE mx40d.records;",
                total),
            &ok, "postgres", "big");
        if (!ok) std::fprintf(stderr, "%s\n", made.c_str());
        std::printf("large archive: %lld records made in %.0f s\n", total, secondsSince(t0));
        SiteArchive reader;
        reader.connect(server.conninfo("postgres", "big"));
        DriveQuery q;
        q.text = cformat("SN%010lld", total / 3);
        q.match = DriveQuery::Match::Exact;
        std::int64_t hits = 0;
        reader.find(q, hits);  // warm
        auto t1 = Steady::now();
        const int runs = 20;
        for (int i = 0; i < runs; ++i) {
            q.text = cformat("SN%010lld", total / 3 + i * 7);
            reader.find(q, hits);
        }
        std::printf("exact serial among %lld records: %.1f ms (found %lld)\n", total,
                    secondsSince(t1) * 1000 / runs, static_cast<long long>(hits));
        // One machine of 1/100 of the records, every one a real record (pushed by a station),
        // reported for a month.
        const long long mine = total / 100;
        server.psql("DELETE FROM mx40d.records WHERE machine_id = 'M7';", nullptr, "postgres",
                    "big");
        makeStation(root / "big", {"M7"}, static_cast<int>(mine));
        {
            SiteArchive pusher;
            pusher.connect(server.conninfo("postgres", "big"));
            const auto id = pusher.station("BIG", StationDetails{});
            SiteArchive::Pushed p;
            if (id) pusher.pushFolder(*id, root / "big" / "DATABASE", DutyLog{}, p);
        }
        t1 = Steady::now();
        const auto records = reader.machineRecords("M7");
        const double fetched = secondsSince(t1);
        CalendarDate from{2026, 12, 1}, to{2026, 12, 31};
        std::size_t lines = 0;
        if (records) {
            LogRecordList list(*records);
            ReportStream report(list, logMachine("M7", kEraserKind), from, to, ReportForm::Screen,
                                LocalTime{2026, 12, 13, 9, 0, 0, 0, 0});
            std::string piece;
            while (report.next(piece)) {
                lines += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
                piece.clear();
            }
        }
        std::printf(
            "one machine's month (%lld records held of it, %zu report lines): %.2f s "
            "(%.2f s of it reading the archive)\n",
            mine, lines, secondsSince(t1), fetched);
    }
    fs::remove_all(root);
    return 0;
}
