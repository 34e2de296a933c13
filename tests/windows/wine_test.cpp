// The Windows DLLs, 32- and 64-bit: their export and import tables, and the Win32 hosts under
// Wine against kvantor-sim on a pseudo-terminal that Wine sees as COM1. Each run is judged by
// the frames the register saw and by what the host printed.
//
// The Windows builds are made apart (presets win32 and win64); KKM_WINDOWS_BUILD_ROOT names the
// folder that holds them (scripts/test windows sets it). Without it every case skips.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kkm_journal.h"
#include "kvantor_sim.h"
#include "run_support.h"
#include "ser2net.h"
#include "trace_lines.h"

namespace {

using namespace std::chrono_literals;
using kvsim::Answer;
using kvsim::Direction;
using kvsim::FrameRecord;
using Bytes = std::vector<uint8_t>;
using wintest::Exists;
using wintest::Has;
using wintest::ReadLines;
using wintest::ReadText;
using wintest::RunProgram;
using wintest::RunResult;
using wintest::WinePath;

constexpr uint32_t kRegister = 100;
constexpr auto kRunLimit = 120s;  // a Wine run that takes longer has hung

enum : uint8_t {
    kGoodsReply = 2,
    kNameReply = 3,
    kCodeReply = 4,
    kGoodsLoad = 5,
    kNameLoad = 6,
    kBaseRequest = 7,
    kGoodsQuery = 100,
    kNameQuery = 101,
    kAck = 165,
};

struct Width {
    const char *preset;
    const char *fileFormat;  // objdump's name of the DLLs' format
};

void PrintTo(const Width &width, std::ostream *out) {
    *out << width.preset;
}

const Width kWidths[] = {{"win32", "pei-i386"}, {"win64", "pei-x86-64"}};

std::string BuildRoot() {
    const char *root = std::getenv("KKM_WINDOWS_BUILD_ROOT");
    return root != nullptr ? root : "";
}

std::string Hex(const std::string &bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        out += two;
    }
    return out;
}

// ---- Export and import tables ----------------------------------------------------------------

struct PeTables {
    std::string format;
    std::map<int, std::string> exports;  // ordinal -> name
    std::set<std::string> imports;       // DLL names, lower case
};

PeTables ReadTables(const std::string &path, std::string *error) {
    PeTables t;
    const std::string dir = ::testing::TempDir();
    const RunResult run = RunProgram({"x86_64-w64-mingw32-objdump", "-p", path}, dir, {}, 60s);
    if (run.status != 0) {
        *error = run.err;
        return t;
    }
    std::istringstream lines(run.out);
    std::string line;
    int base = 1;
    bool names = false;
    while (std::getline(lines, line)) {
        const auto format = line.find("file format ");
        if (format != std::string::npos) t.format = line.substr(format + 12);
        const auto dll = line.find("DLL Name: ");
        if (dll != std::string::npos) {
            std::string name = line.substr(dll + 10);
            for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            t.imports.insert(name);
        }
        if (std::sscanf(line.c_str(), "Export Address Table -- Ordinal Base %d", &base) == 1)
            continue;
        if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
            names = true;
            continue;
        }
        if (names) {
            int index = 0;
            char name[128];
            if (std::sscanf(line.c_str(), " [%d] %127s", &index, name) == 2) {
                t.exports[index + base] = name;
            } else {
                names = false;
            }
        }
    }
    return t;
}

const std::set<std::string> kSystemDlls = {"kernel32.dll", "user32.dll", "msvcrt.dll",
                                           "ws2_32.dll"};

class WindowsBuildTest : public ::testing::TestWithParam<Width> {
  protected:
    void SetUp() override {
        root = BuildRoot();
        if (root.empty())
            GTEST_SKIP() << "KKM_WINDOWS_BUILD_ROOT is not set (scripts/test windows sets it)";
        bin = root + "/" + GetParam().preset + "/tests/windows/bin";
        ASSERT_TRUE(Exists(bin + "/kkmpoll.dll"))
            << "no Windows build in " << bin << ": cmake --preset " << GetParam().preset;
    }

    std::string root, bin;
};

TEST_P(WindowsBuildTest, KkmpollExportsItsSevenFunctionsByPlainName) {
    std::string error;
    const PeTables t = ReadTables(bin + "/kkmpoll.dll", &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(t.format, GetParam().fileFormat);
    std::set<std::string> names;
    for (const auto &[ordinal, name] : t.exports) names.insert(name);
    // No stdcall decoration (_Init@8, Init@8) and nothing of the runtime or the codec.
    EXPECT_EQ(names, (std::set<std::string>{"CloseChannel", "Done", "GetChannelCount", "GetType",
                                            "Init", "InitPort", "OpenChannel"}));
}

TEST_P(WindowsBuildTest, KkmlinkExportsItsFunctionsByTheirOrdinals) {
    std::string error;
    const PeTables t = ReadTables(bin + "/kkmlink.dll", &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(t.format, GetParam().fileFormat);
    EXPECT_EQ(t.exports, (std::map<int, std::string>{{1, "WEP"},
                                                     {2, "TESTCOM"},
                                                     {3, "STARTKVANTOR"},
                                                     {4, "ADDMACHINENUMBER"},
                                                     {5, "DELETEMACHINENUMBER"},
                                                     {6, "SENDBASEMODE"},
                                                     {7, "RECEIVEBASEMODE"},
                                                     {8, "SENDOPENCASE"},
                                                     {9, "TIMERPROC"},
                                                     {10, "SENDBASETO"},
                                                     {11, "RECEIVEBASEFROM"},
                                                     {12, "SENDITEMSTO"},
                                                     {13, "SLOTOFMACHINENUMBER"}}));
}

TEST_P(WindowsBuildTest, EveryFileImportsSystemDllsOnly) {
    for (const char *file :
         {"kkmpoll.dll", "kkmlink.dll", "kkmpoll_host.exe", "kkmlink_host.exe"}) {
        SCOPED_TRACE(file);
        std::string error;
        const PeTables t = ReadTables(bin + "/" + file, &error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_FALSE(t.imports.empty());
        for (const std::string &dll : t.imports) {
            EXPECT_TRUE(kSystemDlls.count(dll) == 1) << file << " imports " << dll;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, WindowsBuildTest, ::testing::ValuesIn(kWidths),
                         [](const auto &info) { return std::string(info.param.preset); });

// ---- Under Wine ------------------------------------------------------------------------------

// No menu entries: Wine's menu builder would write them into the XDG folders of the tests'
// environment, where other tests' programs (LibreOffice) then take the config folder as theirs.
std::vector<std::string> WineEnvironment(const std::string &prefix) {
    return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree,mshtml="};
}

// The test prefix lives in the build folder and is made once: `wine cmd /c echo` (wineboot -i
// waits for a display). Wine's own device manager keeps dosdevices/com1 as a link to the path
// named in its Ports key, so COM1 is a fixed link that each case points at its register's pty.
bool EnsurePrefix(const std::string &prefix, const std::string &comLink, std::string *error) {
    const std::string ready = prefix + "/.kkm-com1";
    if (Exists(ready) && ReadText(ready) == comLink) return true;
    const auto env = WineEnvironment(prefix);
    const std::string dir = ::testing::TempDir();
    RunResult run = RunProgram({"wine", "cmd", "/c", "echo"}, dir, env, 180s);
    if (run.status != 0) {
        *error = "wine cmd /c echo: " + run.err;
        return false;
    }
    run = RunProgram(
        {"wine", "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM1", "/d", comLink, "/f"},
        dir, env, 120s);
    if (run.status != 0) {
        *error = "wine reg add: " + run.err;
        return false;
    }
    // The key is read when the server starts again.
    RunProgram({"wineserver", "-w"}, dir, env, 60s);
    std::ofstream(ready) << comLink;
    return true;
}

kvsim::GoodsRecord Record(int16_t code, const char *name1251, uint32_t quantity, uint32_t price,
                          int16_t section, int16_t group, const char *barcode, bool piece) {
    kvsim::GoodsRecord r;
    r.code = code;
    std::snprintf(r.name, sizeof r.name, "%s", name1251);
    r.quantity = quantity;
    r.price = price;
    r.section = section;
    r.group = group;
    std::snprintf(r.barcode, sizeof r.barcode, "%s", barcode);
    r.pieceGoods = piece ? 1 : 0;
    return r;
}

const char kBread1251[] = "\xD5\xEB\xE5\xE1";  // "Хлеб"
const kvsim::GoodsRecord kBread =              // weighed: quantity in thousandths
    Record(7, kBread1251, 1501, 115, 2, 1, "4607001234567", false);
const kvsim::GoodsRecord kPens = Record(8, "Pen", 3, 1250, 4, 0, "123", true);

class WineTest : public WindowsBuildTest {
  protected:
    void SetUp() override {
        WindowsBuildTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        prefix = root + "/wine-prefix";
        comLink = root + "/wine-com1";
        std::string error;
        ASSERT_TRUE(EnsurePrefix(prefix, comLink, &error)) << error;

        char dir[] = "/tmp/kkm-wine-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        directory = dir;
        goodsPath = directory + "/tavrelok.dat";
        ASSERT_TRUE(kvsim::WriteGoodsFile(goodsPath, {kBread, kPens}, &error)) << error;

        kvsim::Options options;
        options.numbers = {kRegister};
        options.linkPath = comLink;
        sim = std::make_unique<kvsim::Register>(options);
        ASSERT_TRUE(sim->Start(&error)) << "no pseudo-terminal for the register: " << error;
    }

    void TearDown() override {
        if (sim) sim->Stop();
        if (!settingsPath.empty()) std::remove(settingsPath.c_str());
        if (!directory.empty()) {
            std::remove(goodsPath.c_str());
            std::remove(tracePath().c_str());
            std::remove((directory + "/.run.out").c_str());
            std::remove((directory + "/.run.err").c_str());
            rmdir(directory.c_str());
        }
    }

    RunResult Wine(std::vector<std::string> args, const std::vector<std::string> &extra = {}) {
        args.insert(args.begin(), "wine");
        std::vector<std::string> environment = WineEnvironment(prefix);
        environment.insert(environment.end(), extra.begin(), extra.end());
        RunResult run = RunProgram(args, bin, environment, kRunLimit);
        if (run.status < 0) {
            // A program that had to be stopped may leave Wine's side of it holding the port.
            RunProgram({"wineserver", "-k"}, directory, WineEnvironment(prefix), 60s);
        }
        return run;
    }

    std::vector<FrameRecord> FromPc(uint8_t command) const {
        std::vector<FrameRecord> out;
        for (const FrameRecord &f : sim->Frames()) {
            if (f.direction == Direction::FromPc && f.command == command) out.push_back(f);
        }
        return out;
    }

    std::string tracePath() const { return directory + "/trace.log"; }

    // The settings file as the programs in the prefix see it: %APPDATA% is the profile's
    // AppData\Roaming, named after the Linux user, whatever the environment says.
    void WriteSettingsFile(const std::string &lines) {
        const passwd *user = getpwuid(getuid());
        ASSERT_NE(user, nullptr);
        const std::string roaming = prefix + "/drive_c/users/" + user->pw_name + "/AppData/Roaming";
        ASSERT_TRUE(Exists(roaming)) << roaming;
        mkdir((roaming + "/tavrelok").c_str(), 0755);
        settingsPath = roaming + "/tavrelok/ports";
        std::ofstream(settingsPath, std::ios::binary) << lines;
    }

    // The trace a driver wrote against what the register saw, line by line in the register's
    // order. A run ends in the middle of the polling: the driver's last Poll may not have reached
    // the register, or the register's answer to it may not have been read.
    void ExpectTraceMatchesRegister(const char *module) {
        const tracetest::TraceFile trace = tracetest::ReadTrace(tracePath());
        EXPECT_EQ(trace.header.rfind(std::string("# ") + module + " trace, ", 0), 0u)
            << trace.header;
        EXPECT_TRUE(trace.badTimes.empty()) << trace.badTimes.front();
        std::vector<std::string> expected;
        for (const FrameRecord &f : sim->Frames()) {
            const bool out = f.direction == Direction::FromPc;
            expected.push_back(std::string("T COM1 ") + (out ? "> " : "< ") +
                               kvsim::CommandName(f.command) + " " + tracetest::ToHex(f.bytes));
        }
        std::string both = "trace:\n";
        for (const std::string &line : trace.lines) both += line + "\n";
        both += "register:\n";
        for (const std::string &line : expected) both += line + "\n";

        const size_t common = std::min(trace.lines.size(), expected.size());
        for (size_t i = 0; i < common; ++i) EXPECT_EQ(trace.lines[i], expected[i]) << both;
        ASSERT_LE(std::max(trace.lines.size(), expected.size()) - common, 1u) << both;
        if (trace.lines.size() > common) {
            EXPECT_EQ(trace.lines.back().rfind("T COM1 > Poll ", 0), 0u) << both;
        }
        if (expected.size() > common) {
            EXPECT_EQ(expected.back().rfind("T COM1 < ", 0), 0u) << both;
        }
        // The lookup and its answer are among them.
        EXPECT_TRUE(std::any_of(trace.lines.begin(), trace.lines.end(), [](const auto &line) {
            return line.rfind("T COM1 > GoodsReply ", 0) == 0;
        })) << both;
    }

    std::string prefix, comLink, directory, goodsPath, settingsPath;
    std::unique_ptr<kvsim::Register> sim;
};

Bytes Range(const FrameRecord &f, size_t from, size_t to) {
    if (f.bytes.size() <= to) return {};
    return Bytes(f.bytes.begin() + static_cast<long>(from),
                 f.bytes.begin() + static_cast<long>(to) + 1);
}

// The example host with a Win32 window and message loop: lookups from the goods file with the
// record's own numbers on the line, a name in code page 866, reports acknowledged, then Done.
TEST_P(WineTest, ExampleHostServesTheGoodsFile) {
    ASSERT_TRUE(sim->Queue(kRegister, Answer::GoodsQuery(7)));
    ASSERT_TRUE(sim->Queue(kRegister, Answer::GoodsQuery(8)));
    ASSERT_TRUE(sim->Queue(kRegister, Answer::NameQuery(7)));
    ASSERT_TRUE(sim->Queue(kRegister, Answer::BarcodeQuery("0000000000123")));
    ASSERT_TRUE(sim->Queue(kRegister, Answer::GoodsQuery(99)));
    ASSERT_TRUE(sim->Queue(kRegister, Answer::ShortReport(5, 258)));
    ASSERT_TRUE(sim->Queue(kRegister, Answer::ItemReport(0x20, 3, 0xFFFFFFFFu, 500, 1500)));

    const RunResult run = Wine({"kkmpoll_host.exe", "-t", "60", "-n", "7", "1", WinePath(goodsPath),
                                std::to_string(kRegister)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "polling 1 channel(s) on COM1")) << run.out;
    EXPECT_TRUE(Has(run.out, "lookup from 100: item 7 \"Хлеб\" barcode 4607001234567")) << run.out;
    EXPECT_TRUE(Has(run.out, "item 99 not found")) << run.out;
    EXPECT_TRUE(Has(run.out, "report short from 100: kind 5 value 258")) << run.out;
    EXPECT_TRUE(Has(run.out, "report section from 100: section 3 quantity 1.500 price 5.00"))
        << run.out;
    EXPECT_TRUE(Has(run.out, "stopping: 5 lookup(s), 2 report(s)")) << run.out;

    const std::vector<FrameRecord> goods = FromPc(kGoodsReply);
    ASSERT_EQ(goods.size(), 3u);
    // The stored numbers reach the register unchanged: price 115, 1501 thousandths.
    EXPECT_EQ(Range(goods[0], 7, 30),
              (Bytes{'4', '6', '0', '7', '0', '0', '1', '2',  '3',  '4',  '5', '6',
                     '7', 0,   0,   0,   115, 0,   0,   0x05, 0xDD, 0x60, 0,   2}));
    // Piece goods: a count of 3 is 3000 thousandths.
    EXPECT_EQ(Range(goods[1], 7, 30),
              (Bytes{'0', '0', '0', '0',  '0',  '0', '0', '0',  '0',  '0',  '1', '2',
                     '3', 0,   0,   0x04, 0xE2, 0,   0,   0x0B, 0xB8, 0x60, 0,   4}));
    EXPECT_EQ(Range(goods[2], 7, 10), (Bytes{0xFF, 0, 0xFF, 0xFF}));

    const std::vector<FrameRecord> names = FromPc(kNameReply);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(Range(names[0], 7, 11), (Bytes{0x95, 0xAB, 0xA5, 0xA1, 0}));  // "Хлеб" in 866

    const std::vector<FrameRecord> codes = FromPc(kCodeReply);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(Range(codes[0], 7, 10), (Bytes{0, 0, 0, 8}));
    EXPECT_EQ(FromPc(kAck).size(), 2u);  // both reports, before the host saw them
}

// With KKM_REPORTS the DLL keeps the report journal through the Win32 file calls: a torn record
// left by a crash is cut off, each report is written before its Ack, and the example host reads
// the journal back.
TEST_P(WineTest, ChannelDriverKeepsTheReportJournal) {
    const std::string journal = directory + "/reports.journal";
    std::ofstream(journal, std::ios::binary) << "torn record";
    ASSERT_TRUE(sim->Queue(kRegister, Answer::ItemReport(0x20, 3, 0xFFFFFFFFu, 500, 1500)));
    ASSERT_TRUE(sim->Queue(kRegister, Answer::ShortReport(5, 258)));
    RunResult run = Wine({"kkmpoll_host.exe", "-t", "60", "-n", "2", "1", WinePath(goodsPath),
                          std::to_string(kRegister)},
                         {"KKM_REPORTS=" + WinePath(journal)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(FromPc(kAck).size(), 2u);
    EXPECT_EQ(ReadText(journal).size(), 80u) << "two whole records, the torn one cut off";

    run = Wine({"kkmpoll_host.exe", "-j", WinePath(journal)});
    std::remove(journal.c_str());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, " item from 100: kind 32 section 3 code -1 price 500 quantity 1500\n"))
        << run.out;
    EXPECT_TRUE(Has(run.out, " short from 100: kind 5 value 258\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "2 report(s)\n")) << run.out;
}

// Three Windows writers at once on one journal, as three hosts of kkmpoll.dll with one REPORTS=
// file: the journal's lock (LockFileEx) lets one append at a time, so every record each writer
// was told is written is there, whole, in that writer's order.
TEST_P(WineTest, JournalWritersAtOnceKeepEveryRecordWhole) {
    constexpr int kWriters = 3;
    constexpr int kEach = 150;
    const std::string journal = directory + "/shared.journal";
    const std::string go = directory + "/go";
    std::vector<std::string> folders;
    std::vector<RunResult> runs(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        folders.push_back(directory + "/writer" + std::to_string(i + 1));
        ASSERT_EQ(mkdir(folders.back().c_str(), 0755), 0);
    }
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            runs[static_cast<size_t>(i)] =
                RunProgram({"wine", bin + "/journal_writer.exe", WinePath(journal),
                            std::to_string(i + 1), std::to_string(kEach),
                            WinePath(folders[static_cast<size_t>(i)] + "/ready"), WinePath(go)},
                           folders[static_cast<size_t>(i)], WineEnvironment(prefix), kRunLimit);
        });
    }
    // All begin together once each is ready to write.
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while (std::chrono::steady_clock::now() < deadline &&
           !std::all_of(folders.begin(), folders.end(),
                        [](const std::string &f) { return Exists(f + "/ready"); }))
        std::this_thread::sleep_for(20ms);
    std::ofstream(go) << "go";
    for (std::thread &t : writers) t.join();

    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(runs[static_cast<size_t>(i)].status, 0) << runs[static_cast<size_t>(i)].err;
        EXPECT_EQ(runs[static_cast<size_t>(i)].out, "written " + std::to_string(kEach) + "\n");
    }
    const std::string bytes = ReadText(journal);
    kkmjournal::Reader reader;
    std::vector<kkmjournal::Report> found;
    reader.Feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &found);
    EXPECT_EQ(reader.skipped(), 0);
    EXPECT_EQ(reader.end(), static_cast<int64_t>(bytes.size()));
    std::map<uint32_t, std::vector<int32_t>> codes;
    for (const kkmjournal::Report &r : found) codes[r.machine].push_back(r.code);
    std::vector<int32_t> each(kEach);
    for (int i = 0; i < kEach; ++i) each[static_cast<size_t>(i)] = i;
    EXPECT_EQ(codes, (std::map<uint32_t, std::vector<int32_t>>{{1, each}, {2, each}, {3, each}}));

    std::remove(journal.c_str());
    std::remove(go.c_str());
    for (const std::string &f : folders) {
        for (const char *name : {"/ready", "/.run.out", "/.run.err"})
            std::remove((f + name).c_str());
        rmdir(f.c_str());
    }
}

// COM1 named as a network port: the DLL reaches ser2net on 127.0.0.1 through Winsock, raw and
// with RFC 2217, and the register behind it is served as on a cable.
TEST_P(WineTest, ExampleHostServesTheRegisterThroughSer2net) {
    if (!nettest::Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed";
    for (const bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "rfc2217" : "raw");
        nettest::Ser2net server(sim->SlavePath(), telnet);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        sim->ClearRecord();
        ASSERT_TRUE(sim->Queue(kRegister, Answer::GoodsQuery(7)));
        ASSERT_TRUE(sim->Queue(kRegister, Answer::NameQuery(7)));
        const RunResult run = Wine({"kkmpoll_host.exe", "-t", "60", "-n", "2", "1",
                                    WinePath(goodsPath), std::to_string(kRegister)},
                                   {"KKM_COM1=" + server.Name()});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(Has(run.out, "lookup from 100: item 7 \"Хлеб\" barcode 4607001234567"))
            << run.out;
        const std::vector<FrameRecord> names = FromPc(kNameReply);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(Range(names[0], 7, 11), (Bytes{0x95, 0xAB, 0xA5, 0xA1, 0}));
    }
}

// A list of ports as one line: COM1 and a second register behind ser2net, named together as
// COM3. The DLL serves both registers, each with its own number, through the one port.
TEST_P(WineTest, ExampleHostServesTwoRegistersOnAListOfPorts) {
    if (!nettest::Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed";
    constexpr uint32_t kOther = 200;
    kvsim::Options options;
    options.numbers = {kOther};
    kvsim::Register other(options);
    std::string error;
    ASSERT_TRUE(other.Start(&error)) << error;
    nettest::Ser2net server(other.SlavePath(), false);
    ASSERT_TRUE(server.Start(&error)) << error;
    ASSERT_TRUE(sim->Queue(kRegister, Answer::GoodsQuery(7)));
    ASSERT_TRUE(other.Queue(kOther, Answer::GoodsQuery(8)));
    const RunResult run = Wine({"kkmpoll_host.exe", "-t", "60", "-n", "2", "3", WinePath(goodsPath),
                                std::to_string(kRegister), std::to_string(kOther)},
                               {"KKM_COM3=COM1 " + server.Name()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "lookup from 100: item 7")) << run.out;
    EXPECT_TRUE(Has(run.out, "lookup from 200: item 8")) << run.out;
    EXPECT_EQ(other.GarbageBytes(), 0u);
}

// The line vanishes under a running driver (an unplugged adapter): reads and writes fail, the
// host's loop and Done still end on time.
TEST_P(WineTest, VanishedLineGivesFailuresNotAHang) {
    ASSERT_TRUE(sim->Queue(kRegister, Answer::GoodsQuery(7)));
    std::thread unplug([this] {
        if (sim->WaitForFrames(Direction::FromPc, kGoodsReply, 1, 60s)) sim->Vanish();
    });
    const RunResult run =
        Wine({"kkmpoll_host.exe", "-t", "4", "1", WinePath(goodsPath), std::to_string(kRegister)});
    unplug.join();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "stopping: 1 lookup(s), 0 report(s)")) << run.out;
}

// The line vanishes under a running driver and comes back under the same name (COM1's link
// points at the register's new pty): the DLL opens \\.\COM1 again by itself, the host hears
// "gone" and "back", and the register is served again.
TEST_P(WineTest, ChannelDriverOpensTheLineAgainWhenItIsBack) {
    ASSERT_TRUE(sim->Queue(kRegister, Answer::GoodsQuery(7)));
    std::thread replug([this] {
        if (!sim->WaitForFrames(Direction::FromPc, kGoodsReply, 1, 60s)) return;
        sim->Vanish();
        std::this_thread::sleep_for(1500ms);
        if (sim->Reappear()) sim->Queue(kRegister, Answer::NameQuery(7));
    });
    const RunResult run = Wine({"kkmpoll_host.exe", "-t", "60", "-n", "2", "1", WinePath(goodsPath),
                                std::to_string(kRegister)});
    replug.join();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const size_t first = run.out.find("lookup from 100: item 7 ");
    const size_t gone = run.out.find("line gone\n");
    const size_t back = run.out.find("line back\n");
    const size_t second = run.out.find("lookup from 100: item 7 ", first + 1);
    ASSERT_NE(second, std::string::npos) << run.out;
    EXPECT_TRUE(first < gone && gone < back && back < second) << run.out;
    EXPECT_EQ(FromPc(kNameReply).size(), 1u);
}

// Inside a DLL the trace reads its setting like anywhere else: from KKM_TRACE for the channel
// driver, from the settings file in %APPDATA% for the link.
TEST_P(WineTest, ChannelDriverTracesTheLineToTheFileInKkmTrace) {
    ASSERT_TRUE(sim->Queue(kRegister, Answer::GoodsQuery(7)));
    const RunResult run = Wine({"kkmpoll_host.exe", "-t", "60", "-n", "1", "1", WinePath(goodsPath),
                                std::to_string(kRegister)},
                               {"KKM_TRACE=" + WinePath(tracePath())});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(Exists(tracePath())) << run.err;
    ExpectTraceMatchesRegister("kkmpoll");
}

TEST_P(WineTest, LinkTracesTheLineToTheFileOfTheSettingsFile) {
    WriteSettingsFile("# written by the test\r\n  trace = " + WinePath(tracePath()) + "\r\n");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sim->Queue(kRegister, Answer::GoodsQuery(7)));
    const RunResult run = Wine(
        {"kkmlink_host.exe", "1", std::to_string(kRegister), WinePath(goodsPath), "serve", "1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(Exists(tracePath())) << run.err;
    ExpectTraceMatchesRegister("kkmlink");
}

// A Windows host sees no export of the platform layer: the driver leaves the thread's last
// error as the failed open set it.
TEST_P(WineTest, PortThatDoesNotOpenIsExplainedByTheLastError) {
    const RunResult run = Wine({"kkmpoll_host.exe", "-t", "5", "98", WinePath(goodsPath), "1"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "cannot open COM98 (\\\\.\\COM98): no such device (system error 2"))
        << run.err;
    EXPECT_TRUE(sim->Frames().empty());
}

// kkmlink.dll bound by ordinal: a query is answered in the tick that reads it, before the next
// Poll.
TEST_P(WineTest, LinkAnswersQueriesInTheTickThatReadsThem) {
    ASSERT_TRUE(sim->Queue(kRegister, Answer::GoodsQuery(7)));
    ASSERT_TRUE(sim->Queue(kRegister, Answer::NameQuery(7)));
    ASSERT_TRUE(sim->Queue(kRegister, Answer::GoodsQuery(99)));

    const RunResult run = Wine(
        {"kkmlink_host.exe", "1", std::to_string(kRegister), WinePath(goodsPath), "serve", "3"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out,
                    "ordinals 1 to 9 bound\ntestcom 1\nstart 1\ntestcom 1 while held\n"
                    "add 1\n"))
        << run.out;
    EXPECT_TRUE(Has(run.out, "goods query 7: found\nname query 7: found\ngoods query 99: unknown"))
        << run.out;

    const std::vector<FrameRecord> frames = sim->Frames();
    std::vector<Bytes> replies;  // the PC's next frame after each query
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        if (frames[i].direction != Direction::ToPc ||
            (frames[i].command != kGoodsQuery && frames[i].command != kNameQuery))
            continue;
        size_t j = i + 1;
        while (j < frames.size() && frames[j].direction != Direction::FromPc) ++j;
        ASSERT_LT(j, frames.size());
        replies.push_back(frames[j].bytes);
    }
    ASSERT_EQ(replies.size(), 3u);
    ASSERT_GE(replies[0].size(), 31u);
    EXPECT_EQ(replies[0][1], kGoodsReply);
    EXPECT_EQ(Bytes(replies[0].begin() + 7, replies[0].begin() + 31),
              (Bytes{'4', '6', '0', '7', '0', '0', '1', '2',  '3',  '4', '5', '6',
                     '7', 0,   0,   0,   115, 0,   0,   0x05, 0xDD, 0,   1,   2}));
    ASSERT_GE(replies[1].size(), 12u);
    EXPECT_EQ(replies[1][1], kNameReply);
    EXPECT_EQ(Bytes(replies[1].begin() + 7, replies[1].begin() + 12),
              (Bytes{0x95, 0xAB, 0xA5, 0xA1, 0}));
    ASSERT_GE(replies[2].size(), 8u);
    EXPECT_EQ(replies[2][1], kGoodsReply);
    EXPECT_EQ(replies[2][7], 0xFF);  // no such item
}

TEST_P(WineTest, LinkReceivesTheRegistersBase) {
    ASSERT_TRUE(sim->SetBase(kRegister, kvsim::SampleBase()));
    const RunResult run =
        Wine({"kkmlink_host.exe", "1", std::to_string(kRegister), WinePath(goodsPath), "receive"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(FromPc(kBaseRequest).size(), 1u);

    const kvsim::Base base = kvsim::SampleBase();
    int items = 0;
    for (int i = 0; i < kvsim::kItemCount; ++i) {
        if (!base[i].Set()) continue;
        ++items;
        const kvsim::Item &item = base[i];
        char line[256];
        std::snprintf(line, sizeof line,
                      "base item %d: name %s barcode %s price %u quantity %u flags %u group %u "
                      "section %u\n",
                      i, Hex(item.Name()).c_str(), item.Barcode().c_str(), item.Price(),
                      item.Quantity(), item.Flags(), item.Group(), item.Section());
        EXPECT_TRUE(Has(run.out, line)) << line << "in\n" << run.out;
    }
    EXPECT_GT(items, 0);
    EXPECT_TRUE(Has(run.out, "progress phase 2 item 0\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "progress phase 0 item")) << run.out;
}

TEST_P(WineTest, LinkSendsTheFirstItemsOfTheBase) {
    const RunResult run = Wine(
        {"kkmlink_host.exe", "1", std::to_string(kRegister), WinePath(goodsPath), "send", "10"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "progress phase 1 item 0\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "progress phase 0 item")) << run.out;

    // Items 0 to 9 went out as a goods and a name frame each, every one acknowledged.
    EXPECT_GE(FromPc(kGoodsLoad).size(), 10u);
    EXPECT_GE(FromPc(kNameLoad).size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const kvsim::Item item = sim->GetItem(kRegister, i);
        EXPECT_TRUE(item.goodsLoaded && item.nameLoaded) << "item " << i;
        EXPECT_EQ(item.Set(), i == 7 || i == 8) << "item " << i;
    }
    const kvsim::Item bread = sim->GetItem(kRegister, 7);
    EXPECT_EQ(bread.Name(), kBread1251);
    EXPECT_EQ(bread.Barcode(), "4607001234567");
    EXPECT_EQ(bread.Price(), 115u);
    EXPECT_EQ(bread.Quantity(), 1501u);
    EXPECT_EQ(bread.Flags(), 0u);
    EXPECT_EQ(bread.Group(), 1u);
    EXPECT_EQ(bread.Section(), 2u);
    const kvsim::Item pens = sim->GetItem(kRegister, 8);
    EXPECT_EQ(pens.Name(), "Pen");
    EXPECT_EQ(pens.Barcode(), "123");
    EXPECT_EQ(pens.Flags(), 0x80u);
    EXPECT_EQ(pens.Section(), 4u);
}

// kkmlink.dll's load of chosen items, bound by ordinal 12, into the slot the link names by ordinal
// 13: exactly those items go, in the order given, and the host hears of each one the register took.
TEST_P(WineTest, LinkLoadsTheItemsItIsGiven) {
    const RunResult run = Wine({"kkmlink_host.exe", "1", std::to_string(kRegister),
                                WinePath(goodsPath), "items", "8", "3", "7"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "add 1\nslot 0, of another -1\n")) << run.out;
    // The first item is reported from inside the call.
    EXPECT_TRUE(Has(run.out, "progress phase 1 item 8\nitems 1\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "item loaded 3: none\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "item loaded 7: name " + Hex(kBread1251) + " price 115\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "progress phase 0 item 7\n")) << run.out;
    std::vector<int> loaded;
    for (const kvsim::FrameRecord &f : FromPc(kNameLoad))
        loaded.push_back(f.Payload()[24] << 8 | f.Payload()[25]);
    EXPECT_EQ(loaded, (std::vector<int>{8, 3, 7}));
    EXPECT_EQ(FromPc(kGoodsLoad).size(), 3u);
    EXPECT_EQ(sim->GetItem(kRegister, 8).Name(), "Pen");
    EXPECT_TRUE(sim->GetItem(kRegister, 3).nameLoaded);
    EXPECT_FALSE(sim->GetItem(kRegister, 3).Set());
    EXPECT_FALSE(sim->GetItem(kRegister, 4).goodsLoaded);
}

// The fast send in kkmlink.dll: the port's watch runs the load from the host's own message loop
// between ticks, so ten items take far fewer ticks than the four an item of the protocol's pace.
TEST_P(WineTest, LinkSendsFastBetweenTicksWithFastSend) {
    const RunResult run = Wine(
        {"kkmlink_host.exe", "1", std::to_string(kRegister), WinePath(goodsPath), "send", "10"},
        {"KKM_FAST_SEND=1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "sent 10 items\n")) << run.out;
    for (int i = 0; i < 10; ++i) {
        const kvsim::Item item = sim->GetItem(kRegister, i);
        EXPECT_TRUE(item.goodsLoaded && item.nameLoaded) << "item " << i;
    }
    const size_t at = run.out.find("ticks ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const unsigned long ticks = std::strtoul(run.out.c_str() + at + 6, nullptr, 10);
    // At the protocol's pace the ten items alone take 40 ticks; the run's start and its grace
    // period after the send add a few.
    EXPECT_LT(ticks, 20u) << run.out;
}

// The same through ser2net: the DLL watches the network port's socket as it does a COM port.
TEST_P(WineTest, LinkSendsFastThroughSer2net) {
    if (!nettest::Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed";
    for (const bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "rfc2217" : "raw");
        nettest::Ser2net server(sim->SlavePath(), telnet);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(sim->SetItem(kRegister, i, kvsim::Item{}));
        const RunResult run = Wine(
            {"kkmlink_host.exe", "1", std::to_string(kRegister), WinePath(goodsPath), "send", "10"},
            {"KKM_FAST_SEND=1", "KKM_COM1=" + server.Name()});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(Has(run.out, "sent 10 items\n")) << run.out;
        for (int i = 0; i < 10; ++i) {
            const kvsim::Item item = sim->GetItem(kRegister, i);
            EXPECT_TRUE(item.goodsLoaded && item.nameLoaded) << "item " << i;
        }
        const size_t at = run.out.find("ticks ");
        ASSERT_NE(at, std::string::npos) << run.out;
        // At the tick's pace the ten items alone take 40 ticks.
        EXPECT_LT(std::strtoul(run.out.c_str() + at + 6, nullptr, 10), 20u) << run.out;
    }
}

// Where the program's things are for a user named in Cyrillic: the data folder and the settings
// file in UTF-8 from the system's wide names, the data folder made, a COM name in the ports file
// taken as the port, and relative folders counted as none.
TEST_P(WineTest, ThePlacesOfTheProgramAreWholeForACyrillicUser) {
    const std::string user = directory + "/\u0418\u0432\u0430\u043d";  // "Иван"
    for (const char *folder : {"", "/Local", "/Roaming", "/Roaming/tavrelok"})
        ASSERT_EQ(mkdir((user + folder).c_str(), 0755), 0) << folder;
    std::ofstream(user + "/Roaming/tavrelok/ports") << "COM2=COM7\n";

    RunResult run = Wine({"places_host.exe", WinePath(directory)});
    const std::string shown = run.out;
    run.out.erase(std::remove(run.out.begin(), run.out.end(), '\r'), run.out.end());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "data=" + WinePath(user + "/Local/tavrelok") +
                           "\nsettings=" + WinePath(user + "/Roaming/tavrelok/ports") +
                           "\nCOM2=COM7\nCOM3=\\\\.\\COM3\n")
        << shown << run.err;
    EXPECT_TRUE(Exists(user + "/Local/tavrelok")) << "the data folder is made";

    run = Wine({"places_host.exe", "-"});
    run.out.erase(std::remove(run.out.begin(), run.out.end(), '\r'), run.out.end());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "data=\nsettings=\nCOM2=\\\\.\\COM2\nCOM3=\\\\.\\COM3\n");

    std::remove((user + "/Roaming/tavrelok/ports").c_str());
    for (const char *folder : {"/Roaming/tavrelok", "/Roaming", "/Local/tavrelok", "/Local", ""})
        rmdir((user + folder).c_str());
}

// ---- The platform's calls of the Windows programs (platform_host.exe) -------------------------

class PlatformHostTest : public WineTest {
  protected:
    // What platform_host printed for the command, run in the case's folder.
    std::string Host(const char *command) {
        const RunResult run = Wine({"platform_host.exe", command, WinePath(directory)});
        EXPECT_EQ(run.status, 0) << command << ": " << run.err;
        for (const char *file : {"/log", "/child.pid"}) std::remove((directory + file).c_str());
        return run.out;
    }
};

// tavrelok-goods runs LibreOffice so: a time-out ends the program and what it started.
TEST_P(PlatformHostTest, ARunProgramEndsWithWhatItStartedAtTheTimeOut) {
    EXPECT_EQ(Host("run-timeout"), "end 2\nwithin 10 s 1\nchild known 1\nchild ended 1\n");
}

TEST_P(PlatformHostTest, ARunProgramGetsItsArgumentsAsTheyAreAndGivesItsStatus) {
    EXPECT_EQ(Host("run-exit"),
              "end 0 code 3\n[a b]\n[q\"uote]\n[back\\slash\\]\n[]\n[\xD0\xAF]\n");
    EXPECT_EQ(Host("run-missing"), "end 3 code 2\n");  // ENOENT
}

// The program's copy of the platform learns why kkmlink.dll's copy did not open a port.
TEST_P(PlatformHostTest, TheHostReadsWhyTheDriversOpenFailed) {
    EXPECT_EQ(Host("driver-error"), "usable 0 reason no such device\n");
}

TEST_P(PlatformHostTest, NumbersAreWrittenAndReadInTheCConventionsUnderACommaLocale) {
    const std::string out = Host("number-text");
    if (out == "no comma locale\n") GTEST_SKIP() << "Wine has no German locale here";
    EXPECT_EQ(out, "formatted 1.50|7\nread 2.25 rest x\nlocale kept 1\n");
}

INSTANTIATE_TEST_SUITE_P(Widths, PlatformHostTest, ::testing::ValuesIn(kWidths),
                         [](const auto &info) { return std::string(info.param.preset); });

INSTANTIATE_TEST_SUITE_P(Widths, WineTest, ::testing::ValuesIn(kWidths),
                         [](const auto &info) { return std::string(info.param.preset); });

}  // namespace
