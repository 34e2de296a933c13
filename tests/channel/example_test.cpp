// The example hosts, in C and in Python, against kvantor-sim: lookups answered from a goods file
// with the record's own numbers on the line, reports printed, a clean stop on SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "kvantor_sim.h"

// Runs a real example host process against a simulated register and compares what the host prints
// with the frames the register recorded. The fixture writes a two-item goods file and starts the
// register. A test queues the register's answers first, then calls Spawn, waits for the
// acknowledgement frames, and calls Stop before it reads the output. The port reaches the child
// through the environment declared here, so KKM_COM5 has to be set before the process is started.
// The last test bypasses Spawn and runs the host through a shell, because there the host is
// expected to exit by itself.
extern char **environ;

namespace {

using namespace std::chrono_literals;
using kvsim::Answer;
using kvsim::Direction;
using kvsim::FrameRecord;
using Bytes = std::vector<uint8_t>;

// Both ends are included, so 7 to 30 gives 24 bytes. A frame too short to hold byte `to` gives an
// empty result, which fails the comparison instead of reading past the end.
Bytes Range(const FrameRecord &f, size_t from, size_t to) {
    if (f.bytes.size() <= to) return {};
    return Bytes(f.bytes.begin() + static_cast<long>(from),
                 f.bytes.begin() + static_cast<long>(to) + 1);
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How each example host is started; the rest of its command line is the same for all.
struct HostProgram {
    const char *label;
    // The leading arguments, program path first: one entry for C, interpreter and script for
    // Python.
    std::vector<std::string> command;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostProgram.
void PrintTo(const HostProgram &h, std::ostream *os) {
    *os << h.label;
}

const HostProgram kHosts[] = {
    {"C", {KKMPOLL_HOST}},
#ifdef KKMPOLL_PYTHON
    {"Python", {KKMPOLL_PYTHON, KKMPOLL_HOST_PY}},
#endif
};

class ExampleHostTest : public ::testing::TestWithParam<HostProgram> {
  protected:
    std::vector<std::string> Command(const std::vector<std::string> &args) const {
        std::vector<std::string> all = GetParam().command;
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char dir[] = "/tmp/kkmpoll-example-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        directory = dir;
        goodsPath = directory + "/tavrelok.dat";

        kvsim::GoodsRecord bread;  // weighed: quantity in thousandths
        bread.code = 7;
        // The name is stored in Windows-1251. The same four letters are expected in code page 866
        // on the line and in UTF-8 in the printed text.
        std::snprintf(bread.name, sizeof bread.name, "%s", "\xD5\xEB\xE5\xE1");  // "Хлеб"
        bread.quantity = 1501;
        bread.price = 115;  // 1.15: a value that × 100 falls short in double arithmetic
        bread.section = 2;
        bread.group = 1;
        std::snprintf(bread.barcode, sizeof bread.barcode, "%s", "4607001234567");
        kvsim::GoodsRecord pens;  // piece goods: a count
        pens.code = 8;
        std::snprintf(pens.name, sizeof pens.name, "%s", "Pen");
        pens.quantity = 3;
        pens.price = 1250;
        pens.section = 4;
        pens.pieceGoods = 1;
        // Shorter than the 13 digits used on the line, so the lookup has to match it against
        // "0000000000123".
        std::snprintf(pens.barcode, sizeof pens.barcode, "%s", "123");
        std::string error;
        ASSERT_TRUE(kvsim::WriteGoodsFile(goodsPath, {bread, pens}, &error)) << error;

        kvsim::Options options;
        options.numbers = {100};
        sim = std::make_unique<kvsim::Register>(options);
        // A skip here leaves out the test body, but TearDown still runs.
        if (!sim->Start(&error)) GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
    }

    void TearDown() override {
        // Positive only when a test ended before Stop. The check matters: kill with -1 would
        // signal all processes this user may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (sim) sim->Stop();
        std::remove(goodsPath.c_str());
        // rmdir removes only an empty directory, so a test that creates another file there has to
        // delete it itself.
        rmdir(directory.c_str());
    }

    // Starts the example with its output into a pipe.
    void Spawn(const std::vector<std::string> &args) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only standard output goes into the pipe; standard error stays that of the test.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char *> argv;
        // argv needs writable strings. This copy owns them and is complete before pointers into it
        // are taken.
        std::vector<std::string> storage = args;
        for (std::string &a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::setenv("KKM_COM5", sim->DevicePath().c_str(), 1);
        // posix_spawn does not search PATH, so the first argument must be a path to the program.
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end must be closed, or the read loop in Stop would never see the end
        // of the output.
        close(fds[1]);
        output = fds[0];
    }

    // Stops it with SIGINT and returns its exit status and output.
    int Stop(std::string *text) {
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        // Tells TearDown that the process has already been reaped.
        pid = -1;
        char buffer[4096];
        ssize_t n;
        while ((n = read(output, buffer, sizeof buffer)) > 0) text->append(buffer, size_t(n));
        close(output);
        // Death by a signal gives -1, so a host that does not handle SIGINT fails the check for
        // status 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Keeps the order of the record, which lets tests match replies to queued queries by index.
    std::vector<FrameRecord> FromPc(uint8_t command) const {
        std::vector<FrameRecord> out;
        for (const FrameRecord &f : sim->Frames()) {
            if (f.direction == Direction::FromPc && f.command == command) out.push_back(f);
        }
        return out;
    }

    std::string directory, goodsPath;
    std::unique_ptr<kvsim::Register> sim;
    pid_t pid = -1;
    int output = -1;
};

TEST_P(ExampleHostTest, ServesTheGoodsFileAndPrintsReports) {
    ASSERT_TRUE(sim->Queue(100, Answer::GoodsQuery(7)));
    ASSERT_TRUE(sim->Queue(100, Answer::GoodsQuery(8)));
    ASSERT_TRUE(sim->Queue(100, Answer::NameQuery(7)));
    ASSERT_TRUE(sim->Queue(100, Answer::BarcodeQuery("0000000000123")));
    ASSERT_TRUE(sim->Queue(100, Answer::GoodsQuery(99)));
    ASSERT_TRUE(sim->Queue(100, Answer::ShortReport(5, 258)));
    Spawn(Command({"-l", KKMPOLL_LIBRARY, "-t", "60", "5", goodsPath, "100"}));
    // Command 165 acknowledges a report. The short report is queued last, so its acknowledgement
    // comes after the five lookups.
    ASSERT_TRUE(sim->WaitForFrames(Direction::FromPc, 165, 1, 20s));

    std::string text;
    EXPECT_EQ(Stop(&text), 0) << text;
    EXPECT_NE(text.find("report short from 100: kind 5 value 258"), std::string::npos) << text;
    EXPECT_NE(text.find("lookup from 100: item 7 \"Хлеб\""), std::string::npos) << text;
    EXPECT_NE(text.find("item 99 not found"), std::string::npos) << text;
    // The count includes the lookup of item 99, which was not found.
    EXPECT_NE(text.find("stopping: 5 lookup(s), 1 report(s)"), std::string::npos) << text;

    // Bytes 7 to 30 hold 13 barcode characters, then price and quantity in four bytes each, high
    // byte first, and end with the section. For the bread, 0x05DD is 1501; for the pens, 0x04E2 is
    // 1250 and 0x0BB8 is 3000.
    const std::vector<FrameRecord> goods = FromPc(2);
    ASSERT_EQ(goods.size(), 3u);
    // The stored numbers reach the register unchanged: price 115, 1501 thousandths.
    EXPECT_EQ(Range(goods[0], 7, 30),
              (Bytes{'4', '6', '0', '7', '0', '0', '1', '2',  '3',  '4',  '5', '6',
                     '7', 0,   0,   0,   115, 0,   0,   0x05, 0xDD, 0x60, 0,   2}));
    // Piece goods: a count of 3 is 3000 thousandths.
    EXPECT_EQ(Range(goods[1], 7, 30),
              (Bytes{'0', '0', '0', '0',  '0',  '0', '0', '0',  '0',  '0',  '1', '2',
                     '3', 0,   0,   0x04, 0xE2, 0,   0,   0x0B, 0xB8, 0x60, 0,   4}));
    // The reply for an unknown item has this pattern where the barcode would begin.
    EXPECT_EQ(Range(goods[2], 7, 10), (Bytes{0xFF, 0, 0xFF, 0xFF}));

    const std::vector<FrameRecord> names = FromPc(3);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(Range(names[0], 7, 11), (Bytes{0x95, 0xAB, 0xA5, 0xA1, 0}));

    const std::vector<FrameRecord> codes = FromPc(4);
    ASSERT_EQ(codes.size(), 1u);
    // The barcode query is answered with the item code, high byte first: 8 is the pens.
    EXPECT_EQ(Range(codes[0], 7, 10), (Bytes{0, 0, 0, 8}));
}

// Each kind of item report is printed with what its block carries: the price in currency units
// where the driver passes one (95 hundredths are 0.95), none where it passes none.
TEST_P(ExampleHostTest, PrintsEachItemReportWithThePriceItsBlockCarries) {
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0x10, 3, 7, 95, 1500)));
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0x90, 3, 7, 95, 1500)));
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0x20, 3, 7, 95, 1500)));
    // Code 0xFFFFFFFF, which is -1 when signed, makes this a section report; the 0x20 report above
    // names item 7 and is printed as priced.
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0xA0, 3, 0xFFFFFFFFu, 95, 1500)));
    Spawn(Command({"-l", KKMPOLL_LIBRARY, "-t", "60", "5", goodsPath, "100"}));
    ASSERT_TRUE(sim->WaitForFrames(Direction::FromPc, 165, 4, 20s));
    std::string text;
    EXPECT_EQ(Stop(&text), 0) << text;
    // The newlines at both ends make each match a whole line, so a price added after the quantity
    // would be noticed.
    for (const char *line : {
             "\nreport 0x10 from 100: item 7 quantity 1.500\n",
             "\nreport 0x90 from 100: item 7 quantity 1.500\n",
             "\nreport priced from 100: item 7 quantity 1.500 price 0.95\n",
             "\nreport section from 100: section 3 quantity 1.500 price 0.95\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
    EXPECT_EQ(text.find("price 0.00"), std::string::npos) << text;
}

// With REPORTS= the driver keeps a journal; the example reads it back, leaving a torn end out.
TEST_P(ExampleHostTest, ReadsTheReportJournalTheDriverKept) {
    const std::string journal = directory + "/reports";
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0x20, 3, 0xFFFFFFFFu, 500, 1500)));
    ASSERT_TRUE(sim->Queue(100, Answer::ShortReport(5, 258)));
    ::setenv("KKM_REPORTS", journal.c_str(), 1);
    // The child gets its own copy of the environment here, so the variable can be removed right
    // afterwards and does not reach later hosts.
    Spawn(Command({"-l", KKMPOLL_LIBRARY, "-t", "60", "5", goodsPath, "100"}));
    ::unsetenv("KKM_REPORTS");
    ASSERT_TRUE(sim->WaitForFrames(Direction::FromPc, 165, 2, 20s));
    std::string text;
    EXPECT_EQ(Stop(&text), 0) << text;
    {
        // A torn record, then a journal joined behind it: its records are found again.
        const std::string bytes = ReadBytes(journal);
        // The intact bytes were read before this append, so the file becomes two records, "torn",
        // the same two records and "torn" again.
        FILE *joined = std::fopen(journal.c_str(), "ab");
        ASSERT_NE(joined, nullptr);
        std::fputs("torn", joined);
        std::fwrite(bytes.data(), 1, bytes.size(), joined);
        std::fputs("torn", joined);
        std::fclose(joined);
    }

    std::string command;
    // The shell removes these quotes, so an argument must not contain a single quote itself.
    for (const std::string &part : Command({"-j", journal})) command += " '" + part + "'";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) lines.emplace_back(buffer);
    EXPECT_EQ(WEXITSTATUS(pclose(p)), 0);
    // Leaves the directory empty for the rmdir in TearDown.
    std::remove(journal.c_str());
    ASSERT_EQ(lines.size(), 5u);
    // The local time it arrived, with its offset, then the report as the register sent it.
    const std::regex time("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d ");
    for (size_t i : {0, 2}) {
        EXPECT_TRUE(std::regex_search(lines[i], time)) << lines[i];
        EXPECT_NE(
            lines[i].find(" item from 100: kind 32 section 3 code -1 price 500 quantity 1500\n"),
            std::string::npos)
            << lines[i];
        EXPECT_NE(lines[i + 1].find(" short from 100: kind 5 value 258\n"), std::string::npos)
            << lines[i + 1];
    }
    // Two records read twice make 4, and two four-letter fragments make the 8 skipped bytes.
    EXPECT_EQ(lines[4], "4 report(s), 8 torn or damaged byte(s) skipped\n");
}

TEST_P(ExampleHostTest, PortThatCannotBeOpenedIsReportedWithTheReason) {
    // An assignment before the command applies to that command alone and overrides a KKM_COM5 left
    // by an earlier Spawn.
    std::string command = "KKM_COM5=/nonexistent/kkmpoll-example";
    for (const std::string &part : Command({"-l", KKMPOLL_LIBRARY, "5", goodsPath, "100"}))
        command += " '" + part + "'";
    // popen captures only standard output, so standard error is merged in to catch the message on
    // either stream.
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
    const int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("cannot open COM5 (/nonexistent/kkmpoll-example): no such device"),
              std::string::npos)
        << text;
}

INSTANTIATE_TEST_SUITE_P(Hosts, ExampleHostTest, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<HostProgram> &info) {
                             // The label becomes part of the test name, so it must be unique and
                             // made of letters, digits or underscores.
                             return std::string(info.param.label);
                         });

}  // namespace
