/*
 * Tests the CSV, XML and JSON exports of log records over the range December 2026. It covers
 * golden texts for a single row and record, and the walk that decides which rows a copy job's
 * source keeps. It also covers quoting and escaping, reading the written files back with python3
 * and xmllint, exact JSON output for a duplicator and an eraser, and a multi-MiB JSON export. The
 * helpers build records with rec and render them through csv and xml, so every case shares the
 * same range.
 */
#include "reports/Export.h"
#include "reports/JsonExport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/MachineInfo.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace mx40d::testing;

namespace mx40d {
namespace {

// The index number is group*10 + port - 1, so group 3, port 2 gives 32. The 12999 ms spent shows
// as 12 seconds, and 1953525168 sectors of 512 bytes, about 931.5 GiB, shows as 932GB.
LogRecord rec(std::uint8_t group, std::uint8_t job, std::uint16_t port, LogDate date,
              const std::string& model = "M") {
    LogRecord r('3');
    r.setIndexNo(static_cast<std::uint32_t>(group * 10 + port - 1));
    r.setJobGroupNo(group);
    r.setJobCode(job);
    r.setPortNo(port);
    r.setDate(date);
    r.setSectorSize(512);
    r.setCapacity(1953525168);
    r.setModel(model);
    r.setVersion("V");
    r.setSerialNo("S");
    r.setSpendMiniSecond(12999);
    return r;
}

// kIn falls inside the range and kOut, 2026-11-30, falls the day before it.
const LogDate kIn{26, 12, 10, 9, 0, 0};
const LogDate kOut{26, 11, 30, 9, 0, 0};
const CalendarDate kFrom{2026, 12, 1}, kTo{2026, 12, 31};

std::string csv(const std::vector<LogRecord>& records) {
    std::ostringstream out;
    writeCsvExport(out, records, kFrom, kTo);
    return out.str();
}
std::string xml(const std::vector<LogRecord>& records) {
    std::ostringstream out;
    writeXmlExport(out, records, kFrom, kTo);
    return out.str();
}
// The ports of the rows or elements, in order.
std::string csvPorts(const std::string& text) {
    std::string ports;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line))
        ports += line.substr(line.find(',') + 1, 1);
    return ports;
}
std::string xmlPorts(const std::string& text) {
    std::string ports;
    for (std::size_t at = 0; (at = text.find("<PortNo>", at)) != std::string::npos; ++at)
        ports += text[at + 8];
    return ports;
}

TEST(Export, RowAndRecordGolden) {
    LogRecord r = rec(3, 1, 2, {26, 12, 10, 9, 8, 7});
    // The fields are index, port, date and time, seconds spent, job name for code 1, result,
    // capacity, model, version and serial.
    EXPECT_EQ(format_CsvRow(r), "32,2,2026,12,10,9,8,7,12,COPY,PASS,932GB,M,V,S");
    // Result 9 reads as FAIL, and a sector size of 0 gives a capacity of 0. XML records use CRLF
    // and a two-space indent.
    r.setResult(9);
    r.setSectorSize(0);
    EXPECT_EQ(format_CsvRow(r), "32,2,2026,12,10,9,8,7,12,COPY,FAIL,0,M,V,S");
    EXPECT_EQ(format_XmlRecord(r),
              "  <Record>\r\n"
              "    <IndexNo>32</IndexNo>\r\n"
              "    <PortNo>2</PortNo>\r\n"
              "    <Year>2026</Year>\r\n"
              "    <Month>12</Month>\r\n"
              "    <Day>10</Day>\r\n"
              "    <Hour>9</Hour>\r\n"
              "    <Minute>8</Minute>\r\n"
              "    <Second>7</Second>\r\n"
              "    <SpendSecond>12</SpendSecond>\r\n"
              "    <Job>COPY</Job>\r\n"
              "    <Result>FAIL</Result>\r\n"
              "    <Capacity>0</Capacity>\r\n"
              "    <Model>M</Model>\r\n"
              "    <Version>V</Version>\r\n"
              "    <SerialNo>S</SerialNo>\r\n"
              "  </Record>");
}

TEST(Export, WalksKeepTheSourceRowWithItsTargets) {
    struct Case {
        const char* what;
        std::vector<LogRecord> records;
        std::string csvPorts, xmlPorts;
    };
    // For copy jobs, the CSV can keep the source's port-1 row with its targets while the XML
    // leaves it out. A source is kept only when its group and the range match; a non-copy job's
    // port 1 is an ordinary row in both.
    const Case cases[] = {
        {"ports 1,2,3", {rec(1, 1, 1, kIn), rec(1, 1, 2, kIn), rec(1, 1, 3, kIn)}, "123", "23"},
        {"ports 2,1,3", {rec(1, 3, 2, kIn), rec(1, 3, 1, kIn), rec(1, 3, 3, kIn)}, "213", "23"},
        {"source only in range",
         {rec(1, 2, 1, kIn), rec(1, 2, 2, kOut), rec(2, 4, 1, kIn)},
         "1",
         "1"},
        {"source of another job is dropped", {rec(1, 1, 1, kIn), rec(2, 1, 2, kIn)}, "2", "2"},
        {"group change out of range drops the source",
         {rec(1, 1, 1, kIn), rec(2, 1, 5, kOut), rec(1, 1, 2, kIn)},
         "2",
         "2"},
        {"non-copy port 1", {rec(1, 5, 1, kIn), rec(1, 5, 2, kIn)}, "12", "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = csv(c.records);
        // The CSV starts with kCsvHeader, ended by CRLF.
        EXPECT_EQ(text.substr(0, text.find("\r\n")), kCsvHeader);
        EXPECT_EQ(csvPorts(text), c.csvPorts);
        EXPECT_EQ(xmlPorts(xml(c.records)), c.xmlPorts);
    }
}

TEST(Export, EmptyDatabaseAndNothingInRange) {
    // No records at all gives empty output, while records that are all outside the range still
    // give a header or an empty root element.
    EXPECT_EQ(csv({}), "");
    EXPECT_EQ(xml({}), "");
    std::vector<LogRecord> out = {rec(1, 1, 2, kOut)};
    EXPECT_EQ(csv(out), std::string(kCsvHeader) + "\r\n");
    EXPECT_EQ(xml(out),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TEST_REPORT>\r\n</TEST_REPORT>\r\n");
}

TEST(Export, QuotingAndEscaping) {
    // A field is quoted only when it holds a comma, a quote or a CR, and a quote inside is
    // doubled.
    EXPECT_EQ(csvField("plain text"), "plain text");
    EXPECT_EQ(csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csvField("x\ry"), "\"x\ry\"");
    // Only <, & and > are escaped, while quotes are kept. A CR becomes &#13;, and the control
    // bytes 0x01 and 0x1f each become U+FFFD. Tab and newline are kept.
    EXPECT_EQ(xmlText("<&>\"'"), "&lt;&amp;&gt;\"'");
    EXPECT_EQ(xmlText("a\rb\x01\x1f\t\n"), "a&#13;b\xEF\xBF\xBD\xEF\xBF\xBD\t\n");
    // Bytes of 0x80 and above are read as Latin-1 and written as UTF-8.
    EXPECT_EQ(xmlText("\xE9\xFF\x80"), "\xC3\xA9\xC3\xBF\xC2\x80");
}

// Drive texts that would break an unquoted or unescaped file.
const char* kNastyModels[] = {"WD, Blue",  "Say \"cheese\"", "<&>", "\xC9t\xE9",
                              "tab\there", "ctl\x01\x7f",    "\"",  ",,,"};

TEST(Export, RealParsersReadTheFilesBack) {
    // Skipped rather than failed when either tool is missing.
    if (!haveTool("python3") || !haveTool("xmllint")) GTEST_SKIP() << "python3/xmllint missing";
    std::vector<LogRecord> records;
    std::uint16_t port = 2;
    for (const char* m : kNastyModels) {
        // Ports start at 2, so no record is a port-1 source and every record is kept in both
        // files.
        LogRecord r = rec(1, 1, port++, kIn, m);
        r.setSerialNo(std::string("S,") + m);
        records.push_back(r);
    }
    fs::path dir = freshTestDir("export-test");
    {
        std::ofstream(dir / "out.csv", std::ios::binary) << csv(records);
        std::ofstream(dir / "out.xml", std::ios::binary) << xml(records);
    }
    bool ok = false;
    // Python reads the CSV as Latin-1 and, for each data row, writes the field count, column 12
    // (model) and column 14 (serial). The fields are joined by 0x1f and each row ends with 0x1e.
    std::string fields = runCommand(
        "python3 -c \"import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='latin-1')))\n"
        "for r in rows[1:]: "
        "sys.stdout.buffer.write(('\\x1f'.join([str(len(r)),r[12],r[14]])+'\\x1e').encode('latin-1'"
        "))\" " +
            (dir / "out.csv").string(),
        &ok);
    ASSERT_TRUE(ok);
    std::string want;
    for (const char* m : kNastyModels)
        want += "15\x1f" + LogRecord('3').model() + m + "\x1fS," + m + "\x1e";
    // Trimmed texts: the leading/trailing blanks a drive pads with are gone.
    EXPECT_EQ(fields, want);
    // xmllint must accept the file as well-formed. The XPath string of the third record's Model
    // comes back unescaped.
    runCommand("xmllint --noout " + (dir / "out.xml").string() + " 2>&1", &ok);
    EXPECT_TRUE(ok);
    std::string models = runCommand(
        "xmllint --xpath 'string(/TEST_REPORT/Record[3]/Model)' " + (dir / "out.xml").string(),
        &ok);
    if (!models.empty() && models.back() == '\n') models.pop_back();
    EXPECT_EQ(models, "<&>");

    // The JSON export of the same records, read by a JSON parser: every model as it was.
    {
        MachineInfo info;
        info.setDeviceType('3');
        std::ofstream json(dir / "out.json", std::ios::binary);
        writeJsonExport(json, info, records, kFrom, kTo);
    }
    // Python parses the JSON as UTF-8 and writes the models back in Latin-1. Matching the input
    // bytes shows that the Latin-1 text survived the round trip.
    const std::string jsonModels = runCommand(
        "python3 -c \"import json,sys\n"
        "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
        "sys.stdout.buffer.write('\\x1e'.join(r['model'] for r in d['records'])"
        ".encode('latin-1'))\" " +
            (dir / "out.json").string(),
        &ok);
    ASSERT_TRUE(ok);
    std::string wantModels;
    for (const char* m : kNastyModels)
        wantModels += (wantModels.empty() ? "" : "\x1e") + LogRecord('3').model() + m;
    EXPECT_EQ(jsonModels, wantModels);
    fs::remove_all(dir);
}

// What the JSON export writes for the records below, byte for byte: the machine and the
// range, then the records.
std::string jsonHead(const char* kind) {
    // The quote in the machine id and the backslash in the nickname are escaped. Both name and
    // nickName come from the nickname, and ports comes from maxDeviceQty.
    return std::string(
               "{\n"
               "  \"machine\": {\n"
               "    \"machineId\": \"AB\\\"12\",\n"
               "    \"name\": \"Line \\\\1\",\n"
               "    \"nickName\": \"Line \\\\1\",\n"
               "    \"model\": \"MX40D-20\",\n"
               "    \"version\": \"v1.0\",\n"
               "    \"kind\": \"") +
           kind +
           "\",\n"
           "    \"ports\": 20\n"
           "  },\n"
           "  \"from\": \"2026-12-01\",\n"
           "  \"to\": \"2026-12-31\",\n";
}

const std::string kJsonDuplicator =
    jsonHead("duplicator") +
    "  \"records\": [\n"
    "    {\n"
    "      \"indexNo\": 41,\n"
    "      \"shownNo\": 42,\n"
    "      \"portNo\": 2,\n"
    "      \"start\": \"2026-12-10T09:05:07\",\n"
    "      \"jobGroupNo\": 3,\n"
    "      \"jobCode\": 1,\n"
    "      \"job\": \"COPY\",\n"
    "      \"customJobName\": \"tab\\there\",\n"
    "      \"result\": 0,\n"
    "      \"passed\": true,\n"
    "      \"spendMiniSecond\": 65000,\n"
    "      \"sectorSize\": 512,\n"
    "      \"model\": \"Dr\\\"ive \xC3\xA9\",\n"
    "      \"version\": \"1.0\\\\\",\n"
    "      \"serialNo\": \"S\\u0001N\",\n"
    "      \"capacity\": {\"sectors\": 1000, \"bytes\": 512000},\n"
    "      \"jobCapacity\": {\"sectors\": 18446744073709551615, \"bytes\": null},\n"
    "      \"dataSize\": {\"sectors\": 500, \"bytes\": 256000},\n"
    "      \"copyArea\": 3,\n"
    "      \"percentFrom\": 10,\n"
    "      \"percentTo\": 90,\n"
    "      \"readSpeed\": {\"sectors\": 2048, \"bytes\": 1048576},\n"
    "      \"writeSpeed\": {\"sectors\": 0, \"bytes\": 0},\n"
    "      \"crc64\": \"0123ABCD00000089\",\n"
    "      \"power_cycle\": 5,\n"
    "      \"power_on_hours\": 1200\n"
    "    }\n"
    "  ]\n"
    "}\n";

// UINT64_MAX/4096 + 1 is 2^52 sectors, and × 4096 that is 2^64 bytes, which does not fit, hence
// null. An eraser writes its own fields in place of the copy fields, and the 0x7F byte is written
// unescaped.
const std::string kJsonEraser =
    jsonHead("eraser") +
    "  \"records\": [\n"
    "    {\n"
    "      \"indexNo\": 7,\n"
    "      \"shownNo\": 8,\n"
    "      \"portNo\": 12,\n"
    "      \"start\": \"2026-12-31T23:59:59\",\n"
    "      \"jobGroupNo\": 0,\n"
    "      \"jobCode\": 33,\n"
    "      \"job\": \"VSITR ERASE(7-PASS)\",\n"
    "      \"customJobName\": \"\",\n"
    "      \"result\": 1,\n"
    "      \"passed\": false,\n"
    "      \"spendMiniSecond\": 0,\n"
    "      \"sectorSize\": 4096,\n"
    "      \"model\": \"\",\n"
    "      \"version\": \"\",\n"
    "      \"serialNo\": \"\",\n"
    "      \"capacity\": {\"sectors\": 4503599627370496, \"bytes\": null},\n"
    "      \"idNumber1\": 1,\n"
    "      \"idNumber2\": 0,\n"
    "      \"idNumber3\": 0,\n"
    "      \"idNumber4\": 65535,\n"
    "      \"badSectorQty\": 3,\n"
    "      \"firstBadSectorAddr\": 123456789012,\n"
    "      \"machineIdText\": \"ER-\x7F\"\n"
    "    }\n"
    "  ]\n"
    "}\n";

const std::string kJsonNone = jsonHead("eraser") +
                              "  \"records\": []\n"
                              "}\n";

// The JSON export's records, a duplicator's and an eraser's, with texts that must be escaped
// (quotes, backslashes, control characters, Latin-1), a size too large for bytes and a CRC.
std::string jsonOf(std::uint8_t kind, const std::vector<LogRecord>& records) {
    // jsonHead expects this machine for both kinds; only the device type changes the kind text.
    MachineInfo info;
    info.setDeviceType(kind);
    info.setMachineId("AB\"12");
    info.setNickName("Line \\1");
    info.setModelName("MX40D-20");
    info.setVersion("v1.0");
    info.setMaxDeviceQty(20);
    std::ostringstream out;
    writeJsonExport(out, info, records, kFrom, kTo);
    return out.str();
}

TEST(JsonExport, RecordsOfBothKinds) {
    LogRecord copy('3');
    copy.setIndexNo(41);
    copy.setPortNo(2);
    copy.setDate(LogDate{26, 12, 10, 9, 5, 7});
    copy.setJobGroupNo(3);
    copy.setJobCode(1);
    copy.setCustomJobName("tab\there");
    copy.setSpendMiniSecond(65000);
    copy.setSectorSize(512);
    copy.setModel("Dr\"ive \xE9");
    copy.setVersion("1.0\\");
    copy.setSerialNo("S\x01N");
    copy.setCapacity(1000);
    copy.setJobCapacity(UINT64_MAX);
    copy.setDataSize(500);
    copy.setCopyArea(3);
    copy.setPercentFrom(10);
    copy.setPercentTo(90);
    copy.setReadSpeed(2048);
    copy.setCrc64High(0x0123ABCD);
    copy.setCrc64Low(0x89);
    copy.set_power_cycle(5);
    copy.set_power_on_hours(1200);
    EXPECT_EQ(jsonOf('3', {copy}), kJsonDuplicator);

    LogRecord erase('5');
    erase.setIndexNo(7);
    erase.setPortNo(12);
    erase.setDate(LogDate{26, 12, 31, 23, 59, 59});
    erase.setJobCode(0x21);
    erase.setResult(1);
    erase.setSectorSize(4096);
    // Chosen as the smallest sector count whose byte size overflows.
    erase.setCapacity(UINT64_MAX / 4096 + 1);
    erase.setIdNumber(1, 1);
    erase.setIdNumber(4, 65535);
    erase.setBadSectorQty(3);
    erase.setFirstBadSectorAddr(123456789012ull);
    erase.setMachineIdText("ER-\x7f");
    EXPECT_EQ(jsonOf('5', {erase}), kJsonEraser);

    // No record in the range: an empty list.
    erase.setDate(LogDate{27, 1, 1, 0, 0, 0});
    // 2027-01-01 is past the range, so the list comes out empty.
    EXPECT_EQ(jsonOf('5', {erase}), kJsonNone);
}

// An export of several MiB is handed over in pieces: every record once, in order, and the
// document closed.
TEST(JsonExport, ALargeExportHasEveryRecordOnceInOrder) {
    // Each model of 40 quotes becomes 80 characters once escaped, which pushes 6000 records past 3
    // MiB.
    std::vector<LogRecord> records(6000, LogRecord('3'));
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        records[i].setIndexNo(i);
        records[i].setDate(LogDate{26, 12, 10, 9, 5, 7});
        records[i].setModel(std::string(40, '"'));  // each doubled by escaping
    }
    const std::string json = jsonOf('3', records);
    ASSERT_GT(json.size(), 3u << 20);
    std::uint32_t next = 0;
    const std::string key = "\"indexNo\": ";
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
        ASSERT_EQ(std::stoul(json.substr(at + key.size(), 12)), next++);
    EXPECT_EQ(next, records.size());
    // The last eight characters close the final record, the list and the document.
    EXPECT_EQ(json.substr(json.size() - 8), "}\n  ]\n}\n");
}

}  // namespace
}  // namespace mx40d
