// The station's details and the duty log in the work folder: kept as typed, whatever the bytes;
// the person on duty found by the time a job ended; the log only ever appended.
#include "store/Station.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/Fixtures.h"

using namespace mx40d;
using namespace mx40d::testing;

TEST(Station, DetailsKeepTheirTextsWhateverTheBytes) {
    TempFolder dir;
    std::string error;
    // None yet: empty details, no failure.
    const std::optional<StationDetails> none = readStationDetails(dir.root(), error);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, StationDetails{});
    const StationDetails d{"Acme \xC9tude\nline 2",
                           "Hall\t3\\back",
                           {"J. Doe", "Technician", "x=1"},
                           "host=db.example dbname=mx40d sslmode=verify-full",
                           "Bench 2"};
    ASSERT_TRUE(writeStationDetails(dir.root(), d, error)) << error;
    const std::optional<StationDetails> back = readStationDetails(dir.root(), error);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
    EXPECT_EQ(
        readFile(dir.root() / stationfiles::kDetailsFile),
        "organisation=Acme \xC9tude\\nline 2\nlocation=Hall\\t3\\\\back\noperator=J. Doe\n"
        "title=Technician\ncontact=x=1\narchive=host=db.example dbname=mx40d sslmode=verify-full\n"
        "station=Bench 2\n");
    // Desktop notices turned off are kept so; any other word leaves them on.
    StationDetails quiet = d;
    quiet.desktopNotices = false;
    ASSERT_TRUE(writeStationDetails(dir.root(), quiet, error)) << error;
    EXPECT_EQ(readStationDetails(dir.root(), error)->desktopNotices, false);
    EXPECT_NE(readFile(dir.root() / stationfiles::kDetailsFile).find("\nnotices=off\n"),
              std::string::npos);
    writeFile(dir.root() / stationfiles::kDetailsFile, "notices=no\n");
    EXPECT_EQ(readStationDetails(dir.root(), error)->desktopNotices, true);
}

TEST(Station, TheDutyLogSaysWhoWasOnDutyWhenAJobEnded) {
    TempFolder dir;
    std::string error;
    StationDetails d{"Org", "Site", {"Ann", "Operator", "ann@site"}, "", ""};
    ASSERT_TRUE(saveStationDetails(dir.root(), d, 20261201080000, error)) << error;
    // The same person saved again: nothing appended.
    ASSERT_TRUE(saveStationDetails(dir.root(), d, 20261201090000, error)) << error;
    d.onDuty = {"Bob", "Shift lead", "bob@site"};
    ASSERT_TRUE(saveStationDetails(dir.root(), d, 20261201140000, error)) << error;
    // A line cut short by a crash is skipped; the next entry stays whole.
    {
        std::ofstream f(dir.root() / stationfiles::kDutyLogFile, std::ios::app | std::ios::binary);
        f << "2026-12-01 15:0";
    }
    d.onDuty = {"Cy\tTab", "", ""};
    ASSERT_TRUE(saveStationDetails(dir.root(), d, 20261202070000, error)) << error;
    const std::optional<DutyLog> log = readDutyLog(dir.root(), error);
    ASSERT_TRUE(log);
    ASSERT_EQ(log->entries.size(), 3u) << readFile(dir.root() / stationfiles::kDutyLogFile);
    EXPECT_EQ(log->unreadableLines, 1);
    struct Case {
        std::int64_t at;
        const char* who;  // null: nobody
    };
    const Case cases[] = {{20261201075959, nullptr}, {20261201080000, "Ann"},
                          {20261201135959, "Ann"},   {20261201140000, "Bob"},
                          {20261202065959, "Bob"},   {20261231000000, "Cy\tTab"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const std::optional<OperatorOnDuty> p = log->onDutyAt(c.at);
        if (c.who == nullptr) {
            EXPECT_FALSE(p);
        } else {
            ASSERT_TRUE(p);
            EXPECT_EQ(p->name, c.who);
        }
    }
    EXPECT_EQ(readFile(dir.root() / stationfiles::kDutyLogFile).substr(0, 46),
              "2026-12-01 08:00:00\tAnn\tOperator\tann@site\n2026");
}
