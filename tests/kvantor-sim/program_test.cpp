// The kvantor-sim program: its pty line, scripted answers, saving the base, signals, bad input.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvantor_sim.h"
#include "peer.h"

// Runs the kvantor-sim executable as a separate process and drives it from both sides: Program
// holds its stdout, stderr and signals, while simtest::Peer plays the PC on its pty. A test that
// talks over the line starts the program, takes the pty path from the first line of stdout, opens
// a Peer on it, exchanges frames, then sends a signal and checks the exit status. The order
// counts: the path must be read before a Peer can be opened, and stderr or a saved file is looked
// at only after Wait. The tests of bad arguments and of the help text need no line and check only
// output and exit status.
extern char **environ;

using namespace std::chrono_literals;
using simtest::Bytes;
using simtest::Frame;

namespace {

// The program with its stdout and stderr on pipes.
class Program {
  public:
    // Takes the arguments by value because argv points into these strings until the spawn is done.
    // If a pipe or the spawn fails, pid_ stays or becomes -1, so a test asserts started() before
    // anything else.
    explicit Program(std::vector<std::string> args) {
        // posix_spawn does no PATH search, so this must be a path to the executable; it also
        // becomes the program's argv[0].
        args.insert(args.begin(), KVANTOR_SIM_PATH);
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its copies of the write ends, or Line and Stderr would never see
        // the end of the output, even after the program has exited.
        close(out[1]);
        close(err[1]);
        out_ = fdopen(out[0], "r");
        err_ = err[0];
    }
    // Kills and reaps a program that is still running, so a test that stops at a failed ASSERT
    // leaves no process behind. After a successful Wait pid_ is -1 and this step is skipped.
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
        if (err_ >= 0) close(err_);
    }

    bool started() const { return pid_ > 0; }

    // One line of stdout, without its newline; empty at the end.
    std::string Line() {
        char buf[512];
        // Blocks until a line or the end of output comes, with no time-out. A line of more than
        // 511 characters would come back in pieces.
        if (!out_ || !fgets(buf, sizeof buf, out_)) return {};
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    // Reads until the program's end of the pipe is closed, so it belongs after Wait; on a running
    // program it would block.
    std::string Stderr() {
        std::string s;
        char buf[512];
        ssize_t n;
        while ((n = read(err_, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }

    // Waits for the exit (up to 10 s); the exit status, or -1. The process's descriptor becomes
    // readable when it ends.
    int Wait() {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (fd < 0) return -1;
        pollfd ended{fd, POLLIN, 0};
        // Waiting on the descriptor gives a time-out, which waitpid alone does not have. On a
        // time-out pid_ is kept, so the destructor still kills the program.
        const int ready = poll(&ended, 1, 10000);
        close(fd);
        int status = 0;
        if (ready != 1 || waitpid(pid_, &status, WNOHANG) != pid_) return -1;
        // The process is reaped and its id may be reused, so it must not be signalled again. A
        // program ended by a signal also gets here, but yields -1.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Meant for the time between started() and Wait, while pid_ names a real process; kill gives
    // -1 a meaning of its own.
    void Signal(int sig) { kill(pid_, sig); }

  private:
    pid_t pid_ = -1;
    FILE *out_ = nullptr;
    int err_ = -1;
};

TEST(SimProgram, ServesScriptedQueriesAndSavesTheLoadedBase) {
    char name[] = "/tmp/kvsim-saveXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    Program p({"--pty", "--number", "42", "--query", "goods:42:7", "--query", "short:42:5:258",
               "--save-base", name});
    ASSERT_TRUE(p.started());
    const std::string first = p.Line();
    // rfind with position 0 is a prefix test. The path is what follows the four characters of "pty
    // ".
    ASSERT_EQ(first.rfind("pty /dev/", 0), 0u) << first;
    simtest::Peer peer(first.substr(4));
    ASSERT_TRUE(peer.IsOpen());

    peer.Write(simtest::Poll(42));
    // The scripted queries go out one a poll, in the order given. Four payload bytes and 8 of
    // framing make 12.
    EXPECT_EQ(peer.Read(12), Frame(100, 42, {0, 0, 0, 7}));
    peer.Write(simtest::Poll(42));
    // Kind 5, then 258 = 0x0102 with the high byte first, as 1, 2.
    EXPECT_EQ(peer.Read(11), Frame(103, 42, {5, 1, 2}));
    Bytes load(24, 0);
    load[0] = 0x95;  // "Х" in code page 866
    load.push_back(0);
    // The two bytes after the 24 of the name are the item number, high byte first: 0, 9 is item 9.
    load.push_back(9);
    peer.Write(Frame(6, 42, load));
    EXPECT_EQ(peer.Read(8), Frame(165, 42, {}));

    // One readable line a frame, in order.
    EXPECT_NE(p.Line().find("pc> Poll 42"), std::string::npos);
    EXPECT_NE(p.Line().find("<kkm GoodsQuery 42 code 7"), std::string::npos);
    EXPECT_NE(p.Line().find("pc> Poll 42"), std::string::npos);
    EXPECT_NE(p.Line().find("<kkm ShortReport 42 kind 0x05 value 258"), std::string::npos);
    EXPECT_NE(p.Line().find("pc> NameLoad 42 item 9 name \"Х\""), std::string::npos);
    EXPECT_NE(p.Line().find("<kkm Ack 42"), std::string::npos);

    p.Signal(SIGTERM);
    // The saved file is read only after the exit, when the program can no longer be writing it.
    EXPECT_EQ(p.Wait(), 0);
    std::vector<kvsim::GoodsRecord> records;
    std::string error;
    ASSERT_TRUE(kvsim::ReadGoodsFile(name, &records, &error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, 9);
    EXPECT_STREQ(records[0].name, "\xD5");  // back in Windows-1251
    std::remove(name);
}

TEST(SimProgram, AnswersForTwoNumbersOneSilentAndShowsWhatEachWasLoaded) {
    // With --quiet there are no frame lines on stdout, so the next line after the pty path is the
    // one that shows the base.
    Program p({"--pty", "--quiet", "--number", "42", "--number", "43", "--silent-number", "42",
               "--show-base"});
    ASSERT_TRUE(p.started());
    const std::string first = p.Line();
    ASSERT_EQ(first.rfind("pty /dev/", 0), 0u) << first;
    simtest::Peer peer(first.substr(4));
    ASSERT_TRUE(peer.IsOpen());
    Bytes name(24, 0);
    name[0] = 0x95;  // "Х" in code page 866
    name.push_back(0);
    name.push_back(9);
    // 42 takes nothing and answers nothing; 43 takes the name and acknowledges it.
    peer.Write(Frame(6, 42, name));
    peer.Write(Frame(6, 43, name));
    // The load for 42 was sent first, so an answer to it would arrive ahead of this one and spoil
    // the comparison.
    EXPECT_EQ(peer.Read(8), Frame(165, 43, {}));
    Bytes goods(24, 0);
    goods[0] = '7';
    goods[16] = 100;  // price 100, line order
    goods.push_back(0);
    goods.push_back(9);
    peer.Write(Frame(5, 43, goods));
    EXPECT_EQ(peer.Read(8), Frame(165, 43, {}));
    p.Signal(SIGTERM);
    // The name and the goods data came in two separate loads and show up as one item, because both
    // carry the number 9.
    EXPECT_EQ(p.Line(), "base 43 item 9 \"Х\" barcode \"7\" price 100 qty 0 group 0 section 0");
    // No line for 42 follows: its load was not taken. This call waits until the program closes its
    // stdout.
    EXPECT_EQ(p.Line(), "");
    EXPECT_EQ(p.Wait(), 0);
}

TEST(SimProgram, StreamsTheSampleBaseAndStopsOnSigint) {
    Program p({"--pty", "--number", "1", "--number", "2", "--sample-base", "--quiet"});
    ASSERT_TRUE(p.started());
    const std::string first = p.Line();
    ASSERT_EQ(first.rfind("pty ", 0), 0u) << first;
    simtest::Peer peer(first.substr(4));
    peer.Write(Frame(7, 2, {}));
    // Eight items in frames of 58 bytes, then an empty acknowledgement of 8: 472 bytes in all.
    const Bytes got = peer.Read(8 * 58 + 8);
    ASSERT_EQ(got.size(), 8u * 58 + 8);
    EXPECT_EQ(got[1], 105);
    // Byte 5 is the low byte of the register number, so it is number 2 that answers, not number 1.
    EXPECT_EQ(got[5], 2);
    EXPECT_EQ(Bytes(got.end() - 8, got.end()), Frame(165, 2, {}));
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0);
}

TEST(SimProgram, StartsWithTheBaseOfAGoodsFile) {
    char name[] = "/tmp/kvsim-baseXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    kvsim::GoodsRecord bread;
    bread.code = 12;
    std::strcpy(bread.name, "\xD5\xEB\xE5\xE1");  // "Хлеб"
    std::strcpy(bread.barcode, "4600000000017");
    bread.price = 45;
    bread.quantity = 30;
    bread.pieceGoods = 1;
    kvsim::GoodsRecord outOfRange = bread;
    outOfRange.code = 2000;
    std::string error;
    ASSERT_TRUE(kvsim::WriteGoodsFile(name, {bread, outOfRange}, &error)) << error;

    Program p({"--pty", "--number", "3", "--base", name, "--quiet"});
    ASSERT_TRUE(p.started());
    const std::string first = p.Line();
    ASSERT_EQ(first.rfind("pty ", 0), 0u) << first;
    simtest::Peer peer(first.substr(4));
    peer.Write(Frame(7, 3, {}));
    // Room for one item only. Had the record with code 2000 been sent too, the last 8 bytes would
    // not be the acknowledgement checked below.
    const Bytes got = peer.Read(58 + 8);
    ASSERT_EQ(got.size(), 58u + 8);
    // The payload starts at byte 7: item 12 with the high byte first, then the name, turned from
    // Windows-1251 in the file into code page 866 on the line.
    EXPECT_EQ(Bytes(got.begin() + 7, got.begin() + 13), (Bytes{0, 12, 0x95, 0xAB, 0xA5, 0xA1}));
    EXPECT_EQ(got[7 + 47], 0x80);
    EXPECT_EQ(Bytes(got.end() - 8, got.end()), Frame(165, 3, {}));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_NE(p.Stderr().find("skipped"), std::string::npos);  // the record with code 2000
    std::remove(name);
}

TEST(SimProgram, RefusesBadArgumentsWithAReason) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // Several cases sit just past a limit: 4294967296 is one more than 32 bits hold, the barcode
    // has 14 digits, "ABC" is half a byte short, and 1001 follows the highest item, 1000.
    const std::vector<Case> cases = {
        {{"--pty"}, "--number"},
        {{"--number", "x12", "--pty"}, "bad number"},
        {{"--number", "-1", "--pty"}, "bad number"},
        {{"--number", "4294967296", "--pty"}, "bad number"},
        {{"--number", "1"}, "--pty or --device"},
        {{"--number", "1", "--pty", "--device", "/dev/null"}, "--pty or --device"},
        {{"--number", "1", "--pty", "--query", "goods:2:7"}, "not a --number"},
        {{"--number", "1", "--pty", "--query", "goods:1"}, "goods|name:NUMBER:CODE"},
        {{"--number", "1", "--pty", "--query", "fly:1:2"}, "unknown kind"},
        {{"--number", "1", "--pty", "--query", "barcode:1:12345678901234"}, "1 to 13"},
        {{"--number", "1", "--pty", "--noise-before", "ABC"}, "bad hex"},
        {{"--number", "1", "--pty", "--bad-item"}, "needs a value"},
        {{"--number", "1", "--pty", "--bad-item", "1001"}, "bad number (0 to 1000)"},
        {{"--number", "1", "--pty", "--base", "/nonexistent/tavrelok.dat"},
         "/nonexistent/tavrelok.dat"},
        {{"--number", "1", "--pty", "--answer-delay", "50:30"}, "MIN not above MAX"},
        {{"--number", "1", "--pty", "--split-answer", "0:60"}, "K from 1"},
        {{"--number", "1", "--pty", "--frobnicate"}, "unknown option"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        Program p(c.args);
        ASSERT_TRUE(p.started());
        // An accepted command line would leave the program serving its pty; Wait would then give
        // up after 10 s with -1, and the destructor would end the process.
        EXPECT_EQ(p.Wait(), 2);
        const std::string err = p.Stderr();
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

TEST(SimProgram, HelpNamesEveryOptionItTakes) {
    Program help({"--help", "--frobnicate"});  // reading stops at --help
    ASSERT_TRUE(help.started());
    std::string text;  // the text has some 45 lines; Line() is empty after the end
    // Reads a fixed number of lines because an empty result may be a blank line within the text as
    // well as its end. Emptying the pipe before Wait also keeps the program from blocking on a
    // full one.
    for (int i = 0; i < 80; ++i) text += help.Line() + "\n";
    EXPECT_EQ(help.Wait(), 0);
    for (const char *option :
         {"--number N", "--device PATH", "--query KIND", "--bad-item K", "--no-ack-end",
          "--answer-delay MS[:MAX]", "--split-answer K:MS", "--quiet"})
        EXPECT_NE(text.find(option), std::string::npos) << option << " in\n" << text;
}

}  // namespace
