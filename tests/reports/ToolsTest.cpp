/*
 * Runs the report and verify tools as child processes and checks their output files, messages and
 * exit codes. For each test the fixture makes a folder named after it and writes three duplicator
 * records into a log database for machine DUP-7. Its helpers return the shell's exit status. The
 * tests cover each output format, a machine registry and a monitor's DATABASE folder, date checks,
 * a JSON export read back by Python, edits detected in protected text, and drive search with its
 * index file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "protocol/MachineInfo.h"
#include "store/LogDatabase.h"
#include "store/MachineRegistry.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace mx40d::testing;

namespace mx40d {
namespace {

class ToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Including the test's name keeps each test in its own folder; TearDown removes it
        // afterwards.
        dir_ = freshTestDir(std::string("tools-") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // logFilePath builds the database name from the folder and the machine ID;
        // DatabaseFolderListAndHelp checks the same rule.
        db_ = logdb::logFilePath(dir_, "DUP-7");
        ASSERT_TRUE(create_LogDatabase(db_));
        for (std::uint16_t port = 1; port <= 3; ++port) {
            LogRecord r('3');
            // Index numbers 1 to 3 match the ports, so JSON shows record index 2 as shownNo 3.
            r.setIndexNo(port);
            r.setJobGroupNo(1);
            r.setJobCode(1);
            r.setPortNo(port);
            r.setSectorSize(512);
            r.setCapacity(1000000);
            // Port 2's model holds a comma, quotes and the characters < & >, which the CSV, XML
            // and JSON outputs have to escape; the JSON test reads it back unchanged.
            r.setModel(port == 2 ? "Disk, \"A\" <&>" : "Disk (B)");
            r.setDate({26, 12, 10, 8, 0, 0});
            ASSERT_EQ(append_LogRecord(db_, r.data(), kLogRecordSize), DatabaseResult::Pass);
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    int report(const std::string& args) {
        bool ok = false;
        // The tool's own output is discarded, and echo $? makes its exit status the command's
        // output, which stoi turns into the returned number.
        std::string out = runCommand(std::string(MX40D_REPORT_TOOL) + " --db " + db_.string() +
                                         " " + args + " >/dev/null 2>&1; echo $?",
                                     &ok);
        return std::stoi(out);
    }
    int verify(const fs::path& file) {
        // Works the same way for the verify tool: the file's path is passed alone, and the printed
        // exit status is returned.
        return std::stoi(runCommand(std::string(MX40D_VERIFY_TOOL) + " " + file.string() +
                                    " >/dev/null 2>&1; echo $?"));
    }
    static std::string readAll(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_, db_;
};

TEST_F(ToolsTest, ReportFormatsAndExitCodes) {
    const std::string range = " --kind 3 --from 2026-12-01 --to 2026-12-31";
    for (const char* format : {"text", "protected", "csv", "xml", "pdf"}) {
        fs::path out = dir_ / (std::string("out.") + format);
        // Each of the five formats must exit 0 and leave a non-empty file.
        EXPECT_EQ(report(range + " --format " + format + " --out " + out.string()), 0) << format;
        EXPECT_GT(fs::file_size(out), 0u) << format;
    }
    EXPECT_NE(readAll(dir_ / "out.text").find(" Machine ID     : DUP-7\r\n"), std::string::npos);
    // The XML and PDF are checked for form only where xmllint or qpdf is installed.
    if (haveTool("xmllint")) {
        bool ok = false;
        runCommand("xmllint --noout " + (dir_ / "out.xml").string(), &ok);
        EXPECT_TRUE(ok);
    }
    if (haveTool("qpdf")) {
        bool ok = false;
        runCommand("qpdf --check " + (dir_ / "out.pdf").string(), &ok);
        EXPECT_TRUE(ok);
    }
    // A from-date after the to-date exits with 2.
    EXPECT_EQ(report("--kind 3 --from 2026-12-31 --to 2026-12-01 --format text"), 2);
    // An output path in a folder that does not exist exits with 5.
    EXPECT_EQ(report(range + " --format text --out " + (dir_ / "no" / "x").string()), 5);
    // Both an unknown format and kind 5 with CSV on this database exit with 1.
    EXPECT_EQ(report(range + " --format html"), 1);
    EXPECT_EQ(report("--kind 5 --from 2026-12-01 --to 2026-12-31 --format csv"), 1);
    EXPECT_EQ(report(range + " --format protected --out " + (dir_ / "x").string() +
                     " --from 2025-01-01 --to 2025-01-01"),
              0);  // a duplicator report always has its header
    // Bytes appended after the last whole record still let a CSV report run with exit 0.
    std::ofstream(db_, std::ios::binary | std::ios::app) << "partial";
    EXPECT_EQ(report(range + " --format csv --out " + (dir_ / "p.csv").string()), 0);
    std::ofstream(db_, std::ios::binary | std::ios::trunc) << "not a database";
    // A file that is not a database exits with 4, and a missing one with 3.
    EXPECT_EQ(report(range + " --format text"), 4);
    fs::remove(db_);
    EXPECT_EQ(report(range + " --format text"), 3);
}

TEST_F(ToolsTest, MachineFromTheRegistry) {
    const fs::path reg = dir_ / "ORVANE_MX40D.DB7";
    {
        MachineRegistry registry;
        ASSERT_EQ(registry.create(reg), DatabaseResult::Pass);
        MachineInfo other, info;
        other.setMachineId("OTHER");
        info.setMachineId("DUP-7");
        info.setDeviceType('3');
        info.set_support_LogRecord(1);
        info.setNickName("Bench line 7");
        info.setVersion("v2.5");
        int index = 0;
        ASSERT_TRUE(registry.add(other, index));
        // The same index variable receives each entry's place. DUP-7 is added after another
        // machine, so it has to be found by its ID.
        ASSERT_TRUE(registry.add(info, index));
    }
    const fs::path out = dir_ / "r.txt";
    const std::string range = " --from 2026-12-01 --to 2026-12-31 --format text --out ";
    // With --registry and no --kind, the machine's name and version come from the registry, with
    // the v dropped from v2.5. An unknown machine ID or a missing registry exits with 1.
    EXPECT_EQ(report("--registry " + reg.string() + range + out.string()), 0);
    const std::string text = readAll(out);
    EXPECT_NE(text.find(" Machine Name   : Bench line 7\r\n"), std::string::npos);
    EXPECT_NE(text.find(" Machine Version: 2.5\r\n"), std::string::npos);
    EXPECT_EQ(report("--registry " + reg.string() + " --machine-id NOPE" + range + out.string()),
              1);
    EXPECT_EQ(report("--registry " + (dir_ / "none").string() + range + out.string()), 1);
}

// The monitor's DATABASE folder as a new user points the tool at it: the machine found by its
// ID through the same file-name rule the monitor uses, also for an ID with a blank.
TEST_F(ToolsTest, DatabaseFolderListAndHelp) {
    const fs::path dir = dir_ / "DATABASE";
    fs::create_directories(dir);
    const std::string id = "MX40D 0012";
    {
        MachineRegistry registry;
        ASSERT_EQ(registry.create(dir / "ORVANE_MX40D.DB7"), DatabaseResult::Pass);
        MachineInfo info;
        info.setMachineId(id);
        info.setDeviceType('3');
        info.set_support_LogRecord(1);
        info.setNickName("Bay 12");
        info.setVersion("v1.0.0");
        MachineInfo eraser;
        eraser.setMachineId("ERA#2");
        eraser.setDeviceType('5');
        eraser.setModelName("MX40E");
        int index = 0;
        ASSERT_TRUE(registry.add(info, index));
        ASSERT_TRUE(registry.add(eraser, index));
    }
    // The log file is named by the ID as given, blank included, followed by .MX40D.LOGDATA.
    ASSERT_EQ(dir / "MX40D 0012.MX40D.LOGDATA", logdb::logFilePath(dir, id));
    fs::copy_file(db_, logdb::logFilePath(dir, id));

    const std::string tool = std::string(MX40D_REPORT_TOOL) + " --database " + dir.string();
    int code = -1;
    // With a code pointer, runCommand hands back the exit status separately, so stderr can be kept
    // in the output with 2>&1. The quotes keep the blank in the ID.
    std::string out = runCommand(
        tool + " --machine-id '" + id + "' --from 2026-12-01 --to 2026-12-31 --format text 2>&1",
        nullptr, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find(" Machine ID     : MX40D 0012\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" Machine Name   : Bay 12\r\n"), std::string::npos);

    // --list numbers the machines from 1 in the order they were added, with ID, name or model, and
    // kind. The duplicator's last column shows 3 and the eraser's shows -.
    out = runCommand(tool + " --list 2>&1", nullptr, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("1    MX40D 0012"), std::string::npos) << out;
    EXPECT_NE(out.find("Bay 12"), std::string::npos);
    EXPECT_NE(out.find("duplicator 3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2    ERA#2"), std::string::npos);
    EXPECT_NE(out.find("MX40E"), std::string::npos);
    EXPECT_NE(out.find("eraser     -\n"), std::string::npos) << out;

    // A machine the registry does not know needs its kind.
    out = runCommand(tool +
                         " --machine-id NOPE --from 2026-12-01 --to 2026-12-31 --format text "
                         "2>&1",
                     nullptr, &code);
    // An ID missing from the registry exits with 1, and the message names the --kind option.
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("machine NOPE is not in the registry"), std::string::npos) << out;
    EXPECT_NE(out.find("--kind"), std::string::npos);

    out = runCommand(std::string(MX40D_REPORT_TOOL) + " --help 2>/dev/null", nullptr, &code);
    EXPECT_EQ(code, 0);
    // The help must name every option, the date-range rule and the exit codes.
    for (const char* word : {"--database", "--machine-id", "--list", "--db", "--registry", "--kind",
                             "--from", "--to", "--format", "--out",
                             "both days are "
                             "included",
                             "Exit codes:"})
        EXPECT_NE(out.find(word), std::string::npos) << word;
    // A misspelt option is named in the error and exits with 1.
    out = runCommand(std::string(MX40D_REPORT_TOOL) + " --frm 2026-01-01 2>&1", nullptr, &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("unknown option --frm"), std::string::npos) << out;
}

TEST_F(ToolsTest, DatesAreRealCalendarDatesARecordCanHold) {
    struct Case {
        const char* date;
        int code;
    };
    // A date must be a real calendar day written with four, two and two digits. 2024-02-29 passes,
    // while 2023-02-29 and 2026-04-31 fail. Years run from 2000 to 2255, so 1999 and 2256 are
    // refused.
    for (const Case& c : {Case{"2024-02-29", 0}, Case{"2023-02-29", 1}, Case{"2026-04-31", 1},
                          Case{"2026-13-01", 1}, Case{"1999-12-31", 1}, Case{"2255-12-31", 0},
                          Case{"2256-01-01", 1}, Case{"2026-1-01", 1}, Case{"26-01-01", 1},
                          Case{"2026-01-01x", 1}}) {
        EXPECT_EQ(
            report(std::string("--kind 3 --format text --from ") + c.date + " --to " + c.date),
            c.code)
            << c.date;
    }
}

// The JSON export read back with a JSON parser and checked against the database.
TEST_F(ToolsTest, JsonExportReadsBackAsTheDatabaseHoldsIt) {
    if (!haveTool("python3")) GTEST_SKIP() << "python3 missing";
    const fs::path out = dir_ / "out.json";
    ASSERT_EQ(
        report("--kind 3 --from 2026-12-01 --to 2026-12-31 --format json --out " + out.string()),
        0);
    // Python prints chosen fields of the parsed export. The capacity in bytes is 1000000 sectors ×
    // 512 = 512000000, the start uses a T between date and time, and the boolean passed prints as
    // True.
    const std::string check = runCommand(
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
        "m=d['machine']; r=d['records']; "
        "print(m['machineId'], m['kind'], len(r), r[1]['shownNo'], r[1]['portNo'], "
        "r[1]['model'], r[1]['capacity']['sectors'], r[1]['capacity']['bytes'], r[0]['job'], "
        "r[0]['start'], r[2]['passed'])\" " +
        out.string() + " 2>&1");
    EXPECT_EQ(check,
              "DUP-7 duplicator 3 3 2 Disk, \"A\" <&> 1000000 512000000 COPY "
              "2026-12-10T08:00:00 True\n");
    // Out of range: an empty list; an eraser's database gives its own fields.
    ASSERT_EQ(
        report("--kind 3 --from 2025-01-01 --to 2025-01-02 --format json --out " + out.string()),
        0);
    // A range with no records still gives a JSON document whose record list is empty.
    EXPECT_EQ(runCommand("python3 -c \"import json,sys; print(len(json.load(open(sys.argv[1]))"
                         "['records']))\" " +
                         out.string()),
              "0\n");
    const fs::path era = logdb::logFilePath(dir_, "ERA-1");
    ASSERT_TRUE(create_LogDatabase(era));
    LogRecord e('5');
    e.setIndexNo(9);
    e.setPortNo(4);
    e.setSectorSize(512);
    e.setIdNumber(1, 77);
    e.setBadSectorQty(3);
    // The Latin-1 byte 0xE9 in the machine ID text must come out in the UTF-8 JSON as the
    // character U+00E9.
    e.setMachineIdText("ERA-\xE9");
    e.setDate({26, 12, 10, 8, 0, 0});
    ASSERT_EQ(append_LogRecord(era, e.data(), kLogRecordSize), DatabaseResult::Pass);
    bool ok = false;
    // This call uses runCommand's ok flag for the exit status instead of the report helper,
    // because it needs the eraser's database rather than the fixture's.
    runCommand(std::string(MX40D_REPORT_TOOL) + " --db " + era.string() +
                   " --kind 5 --from 2026-12-10 --to 2026-12-10 --format json --out " +
                   out.string(),
               &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(runCommand("python3 -c \"import json,sys; r=json.load(open(sys.argv[1], "
                         "encoding='utf-8'))['records'][0]; print(r['idNumber1'], "
                         "r['badSectorQty'], r['machineIdText'] == 'ERA-\\u00e9')\" " +
                         out.string()),
              "77 3 True\n");
}

TEST_F(ToolsTest, VerifySeesEditsAndCuts) {
    fs::path saved = dir_ / "saved.txt";
    ASSERT_EQ(report(" --kind 3 --from 2026-12-01 --to 2026-12-31 --format protected --out " +
                     saved.string()),
              0);
    EXPECT_EQ(verify(saved), 0);
    const std::string bytes = readAll(saved);
    fs::path edited = dir_ / "edited.txt";
    // Flipping the lowest bit at the first, middle, 100th-from-last or last byte makes verify exit
    // with 1 each time.
    for (std::size_t at :
         {std::size_t{0}, bytes.size() / 2, bytes.size() - 100, bytes.size() - 1}) {
        std::string e = bytes;
        e[at] = static_cast<char>(e[at] ^ 0x01);
        std::ofstream(edited, std::ios::binary | std::ios::trunc) << e;
        EXPECT_EQ(verify(edited), 1) << at;
    }
    // Cutting the last byte is also caught with exit 1; text that was never protected gives 2, and
    // a missing file gives 3.
    std::ofstream(edited, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 1);
    EXPECT_EQ(verify(edited), 1);
    std::ofstream(edited, std::ios::binary | std::ios::trunc) << "just some text\r\n";
    EXPECT_EQ(verify(edited), 2);
    EXPECT_EQ(verify(dir_ / "missing.txt"), 3);
    // A folder is no file: a clear message and exit 3, never an abort.
    int code = -1;
    const std::string out =
        runCommand(std::string(MX40D_VERIFY_TOOL) + " " + dir_.string() + " 2>&1", nullptr, &code);
    EXPECT_EQ(code, 3);
    EXPECT_NE(out.find("is a folder"), std::string::npos) << out;
    // grep -c counts the help lines naming the exit codes and expects exactly one.
    EXPECT_EQ(runCommand(std::string(MX40D_VERIFY_TOOL) + " --help | grep -c 'Exit codes'"), "1\n");
}

}  // namespace
}  // namespace mx40d

namespace mx40d {
namespace {

// --find over a monitor's DATABASE folder: the index made from the log databases the first
// time, the drives as lines or as JSON that Python reads, every exit code, and texts of any
// content taken as texts.
TEST_F(ToolsTest, FindDrivesInTheDatabaseFolder) {
    ASSERT_TRUE(haveTool("python3")) << "python3 missing: run scripts/install-deps.sh";
    const fs::path dir = dir_ / "DATABASE";
    fs::create_directories(dir);
    {
        MachineRegistry registry;
        ASSERT_EQ(registry.create(dir / "ORVANE_MX40D.DB7"), DatabaseResult::Pass);
        MachineInfo info;
        info.setMachineId("DUP-7");
        info.setDeviceType('3');
        info.set_support_LogRecord(1);
        int index = 0;
        ASSERT_TRUE(registry.add(info, index));
    }
    const fs::path db = logdb::logFilePath(dir, "DUP-7");
    fs::copy_file(db_, db);
    // The first serial uses the byte 0xC9 twice, the second holds a percent sign and quotes, and
    // the third is lower case. Only the serial starting with 1 gets result 0x21 and is the failing
    // record.
    for (const char* serial : {"WD-\xC9T\xC9", "100% \"quoted\"", "wd-abc"}) {
        LogRecord r('3');
        r.setJobGroupNo(2);
        r.setJobCode(1);
        r.setPortNo(2);
        r.setResult(serial[0] == '1' ? 0x21 : 0);
        r.setSerialNo(serial);
        r.setModel("Disk (C)");
        r.setDate({26, 12, 11, 9, 0, 0});
        ASSERT_EQ(append_LogRecord(db, r.data(), kLogRecordSize), DatabaseResult::Pass);
    }
    const std::string tool = std::string(MX40D_REPORT_TOOL) + " --database " + dir.string();
    struct Case {
        std::string args;
        int code;
        std::vector<std::string> inOutput;
    };
    // Exit 8 means nothing was found. WD- finds both WD- serials whatever their case, and
    // lower-case é matches the serial's É when searching anywhere. The % sign and text that looks
    // like query syntax are matched only as characters. An empty text finds all 6 records, 3 from
    // the fixture and 3 added here, and --limit 2 shows the newest 2.
    const Case cases[] = {
        {"--find WD-", 0, {"WD-\xC9T\xC9", "wd-abc", "2 records found"}},
        {"--find '\xE9t\xE9' --match anywhere", 0, {"1 record found"}},
        {"--find WD- --match prefix --result fail", 8, {"No drive found"}},
        {"--find '100%' --result fail", 0, {"FAIL", "100% \"quoted\""}},
        {"--find '%' --match exact", 8, {"No drive found"}},
        {"--find \"' OR 1=1 --\"", 8, {}},
        {"--find disk --field model --from 2026-12-11 --to 2026-12-11", 0, {"3 records found"}},
        {"--find '' --limit 2", 0, {"6 records found, the newest 2 shown"}},
        {"--find x --field size", 1, {"--field is serial, model or any"}},
        {"--find x --from 2026-12-11 --to 2026-12-10", 2, {"Illegal Date !"}},
        {"--find x --format pdf", 1, {"--find takes no"}},
        {"--json --machine-id DUP-7 --from 2026-12-01 --to 2026-12-31 --format text",
         1,
         {"go with --find"}},
    };
    for (const Case& c : cases) {
        int code = -1;
        const std::string out = runCommand(tool + " " + c.args + " 2>&1", nullptr, &code);
        EXPECT_EQ(code, c.code) << c.args << "\n" << out;
        for (const std::string& want : c.inOutput)
            EXPECT_NE(out.find(want), std::string::npos) << c.args << ": " << want << "\n" << out;
    }
    // The first --find builds the drive index file next to the registry.
    EXPECT_TRUE(fs::exists(dir / "ORVANE_MX40D.DRIVES"));

    // JSON, read by Python: Latin-1 serials as their characters, the source of a copy target.
    bool ok = false;
    const std::string read = runCommand(
        tool +
            " --find wd --json | python3 -c \"import json, sys; d = json.load(sys.stdin); "
            "print(d['total'], d['shown'], sorted(x['serialNo'] for x in d['drives']), "
            "d['drives'][0]['machineId'], d['drives'][0]['result'])\"",
        &ok);
    EXPECT_TRUE(ok) << read;
    // Python's printout carries each 0xC9 serial byte as its UTF-8 form C3 89. The first drive
    // belongs to DUP-7 and reads PASS.
    EXPECT_EQ(read, "2 2 ['WD-\xC3\x89T\xC3\x89', 'wd-abc'] DUP-7 PASS\n");
    // None found: still a JSON document, with no drives; the text trimmed as records are.
    const std::string none = runCommand(
        tool +
            " --find '  NOPE ' --json | python3 -c \"import json, sys; d = json.load(sys.stdin); "
            "print(d['query']['text'], d['total'], d['drives'])\"",
        &ok);
    EXPECT_TRUE(ok) << none;
    EXPECT_EQ(none, "NOPE 0 []\n");
    // A text of 10,000 characters is a text like any other.
    int code = -1;
    // Ten thousand A's match nothing and exit 8 like any other text.
    runCommand(tool + " --find " + std::string(10000, 'A') + " >/dev/null 2>&1", nullptr, &code);
    EXPECT_EQ(code, 8);
    // Another program's file under the index's name: put aside, and the index made again.
    fs::remove(dir / "ORVANE_MX40D.DRIVES");
    { std::ofstream(dir / "ORVANE_MX40D.DRIVES") << std::string(5000, 'x'); }
    const std::string again = runCommand(tool + " --find wd 2>&1", nullptr, &code);
    EXPECT_EQ(code, 0) << again;
    EXPECT_NE(again.find("made again from the log databases"), std::string::npos) << again;
    bool aside = false;
    for (const auto& e : fs::directory_iterator(dir))
        aside = aside || e.path().filename().string().find(".foreign-") != std::string::npos;
    EXPECT_TRUE(aside);
}

}  // namespace
}  // namespace mx40d
