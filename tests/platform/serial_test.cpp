#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kkmplatform.h"
#include "mode_text.h"
#include "pty.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts directory entries, so the result includes "." and ".." and the descriptor opendir itself
// holds. The surplus is the same on each call, so only the difference between two calls means
// anything.
int OpenDescriptors() {
    int count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++count;
        closedir(d);
    }
    return count;
}

// The counter is an int because a byte-wide one would wrap before reaching 256. The string holds 0
// bytes, so callers must pass its length and not treat it as a C string.
std::string AllBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
}

// ---- Port names --------------------------------------------------------------------------------

TEST(ComDevice, MapsNamesToDevices) {
    // Without its variable a port takes the default device, whose number is one less: COM1 gives
    // /dev/ttyS0.
    unsetenv("KKM_COM1");
    setenv("KKM_COM3", "", 1);
    setenv("KKM_COM12", "/dev/ttyUSB0", 1);
    struct Case {
        const char *name;
        int ok;
        const char *path;
    } cases[] = {
        {"COM1", 1, "/dev/ttyS0"},
        {"COM3", 1, "/dev/ttyS2"},  // empty variable: the default
        {"COM12", 1, "/dev/ttyUSB0"},
        {"com2", 1, "/dev/ttyS1"},
        {"COM0", 0, ""},
        {"COM01", 0, ""},
        {"COM", 0, ""},
        {"COM1:", 0, ""},
        {"COMx", 0, ""},
        {"LPT1", 0, ""},
        {"", 0, ""},
        {" COM1", 0, ""},
        {"COM-1", 0, ""},
    };
    // For a refused name only the result 0 is checked; the empty path in its row is not compared
    // with anything.
    for (const Case &c : cases) {
        char path[64] = "untouched";
        EXPECT_EQ(kkm_com_device(c.name, path, sizeof path), c.ok) << c.name;
        if (c.ok) {
            EXPECT_STREQ(path, c.path) << c.name;
        }
    }
    char path[64];
    EXPECT_EQ(kkm_com_device(nullptr, path, sizeof path), 0);
    unsetenv("KKM_COM3");
    unsetenv("KKM_COM12");
}

TEST(ComDevice, PathThatDoesNotFitIsRefused) {
    unsetenv("KKM_COM1");
    // Eleven bytes hold the ten characters and the terminator exactly, so this is the smallest
    // buffer that succeeds. The one below is a byte shorter and must be refused, not given a
    // truncated path that could name another device.
    char path[11] = "xxxxxxxxxx";
    EXPECT_EQ(kkm_com_device("COM1", path, sizeof path), 1);  // "/dev/ttyS0" is 10 bytes
    EXPECT_STREQ(path, "/dev/ttyS0");
    char small[10];
    EXPECT_EQ(kkm_com_device("COM1", small, sizeof small), 0);
    EXPECT_EQ(small[0], '\0');
    // With a size of 0 there is no room even for the terminator.
    EXPECT_EQ(kkm_com_device("COM1", small, 0), 0);
}

// ---- Opening --------------------------------------------------------------------------------

TEST(ComOpen, RefusesWhatIsNotAnExistingTerminalAndLeaksNothing) {
    char dir[] = "/tmp/kkmplatform-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string missing = std::string(dir) + "/ttyMissing";
    const int before = OpenDescriptors();
    // Three different reasons to refuse: no such file, a character device that is not a terminal,
    // and a folder.
    for (const std::string &device : {missing, std::string("/dev/null"), std::string(dir)}) {
        setenv("KKM_COM8", device.c_str(), 1);
        EXPECT_EQ(kkm_com_open("COM8", 1024, 1024), -1) << device;
    }
    EXPECT_EQ(access(missing.c_str(), F_OK), -1) << "the open created the device file";
    EXPECT_EQ(kkm_com_open("COM0", 1024, 1024), -1);
    EXPECT_EQ(kkm_com_open(nullptr, 1024, 1024), -1);
    // Some of the refusals come after a descriptor may have been opened, so an equal count shows
    // that those paths close it.
    EXPECT_EQ(OpenDescriptors(), before);
    unsetenv("KKM_COM8");
    rmdir(dir);
}

TEST_F(PtyPort, OpensRaw8N1At19200WithoutFlowControl) {
    const int before = OpenDescriptors();
    const int32_t h = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(h, 0);
    // A handle below 32768 stays non-negative when held in a signed 16-bit integer.
    EXPECT_LT(h, 32768);
    const termios t = Settings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
    // CSIZE is a field of several bits, so it is masked and compared with CS8 as a whole.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Any of these would alter binary data: ICRNL turns 0x0D into 0x0A, ISTRIP clears the top bit,
    // and IXON swallows 0x11 and 0x13.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(kkm_com_set_queues(h, 4096, 4096), 1);
    EXPECT_EQ(kkm_com_clear_error(h), 1);
    EXPECT_EQ(kkm_com_close(h), 1);
    // A second close of the same handle reports 0 and must not touch a descriptor that is no
    // longer the port's.
    EXPECT_EQ(kkm_com_close(h), 0);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(PtyPort, SecondOpenerIsRefusedUntilTheFirstCloses) {
    const int32_t h = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(h, 0);
    // This second open comes from the same process, through the library; the direct opens below
    // test the device itself.
    EXPECT_EQ(kkm_com_open(PortName(), 1024, 1024), -1);

    // Another program opening the device directly is kept out by TIOCEXCL, which a privileged
    // process bypasses: run that opener as an unprivileged child.
    if (geteuid() == 0) {
        // With the device open to all users, the child cannot fail on file permissions, so a
        // refusal has to come from the exclusive mode.
        ASSERT_EQ(chmod(slavePath_.c_str(), 0666), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group is dropped first, since after setuid the process would no longer have the
            // right to change it.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            const int fd = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            // The exit status carries the result to the parent: 0 for the expected EBUSY, 1 for an
            // open that worked, 2 for another error; 3 above means the privileges stayed. _exit
            // keeps the child from running the test program's own exit handlers.
            _exit(fd < 0 && errno == EBUSY ? 0 : fd < 0 ? 2 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3) {
            // GTEST_SKIP returns from the test at once, so the port is closed before it.
            kkm_com_close(h);
            GTEST_SKIP() << "running as root and cannot drop privileges; root bypasses TIOCEXCL";
        }
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "an unprivileged opener got in (1) or failed otherwise (2)";
    } else {
        const int fd = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_LT(fd, 0);
        EXPECT_EQ(errno, EBUSY);
        if (fd >= 0) close(fd);
    }

    EXPECT_EQ(kkm_com_close(h), 1);
    // Closing has to release the exclusive hold, or the port could not be opened again.
    const int32_t again = kkm_com_open(PortName(), 1024, 1024);
    EXPECT_GE(again, 0);
    kkm_com_close(again);
}

// ---- Bytes ----------------------------------------------------------------------------------

TEST_F(PtyPort, EveryByteValueTravelsBothWaysUnchanged) {
    const int32_t h = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(h, 0);
    const std::string all = AllBytes();

    // The master reads the bytes before anything goes the other way, so each direction is judged
    // alone.
    EXPECT_EQ(kkm_com_write(h, all.data(), 256), 256);
    EXPECT_EQ(ReadMaster(256), all);

    WriteMaster(all);
    std::string got(256, '\0');
    // A single read may find only part of the 256 bytes, so the form that gathers until the buffer
    // is full is used.
    EXPECT_EQ(kkm_com_read_timeout(h, got.data(), 256, 5000), 256);
    EXPECT_EQ(got, all);

    char extra;
    // A plain read on an empty line returns 0 and does not wait; -1 is kept for failures.
    EXPECT_EQ(kkm_com_read(h, &extra, 1), 0) << "nothing more has arrived";
    EXPECT_EQ(kkm_com_write(h, "", 0), 0);
    EXPECT_EQ(kkm_com_read(h, &extra, 0), 0);
    kkm_com_close(h);
}

TEST_F(PtyPort, ReadTakesOnlyWhatHasArrived) {
    const int32_t h = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(h, 0);
    WriteMaster("abc");
    // Wait for the first byte, then everything written with it is there too.
    char buf[16] = {};
    ASSERT_EQ(kkm_com_read_timeout(h, buf, 1, 5000), 1);
    // There is room for 15 bytes but only "bc" is left, so the read gives 2 instead of waiting for
    // more. The zeroed buffer supplies the terminator for the comparison.
    EXPECT_EQ(kkm_com_read(h, buf + 1, sizeof buf - 1), 2);
    EXPECT_STREQ(buf, "abc");
    kkm_com_close(h);
}

TEST_F(PtyPort, ReadWithTimeOutGathersPiecesUntilFull) {
    const int32_t h = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(h, 0);
    // The pieces leave at about 30, 60 and 90 ms. A read that returned with the first piece would
    // give 2 instead of 6.
    std::thread writer([this] {
        for (const char *piece : {"12", "34", "56"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            write(master_, piece, 2);
        }
    });
    char buf[8] = {};
    EXPECT_EQ(kkm_com_read_timeout(h, buf, 6, 10000), 6);
    // The thread uses master_ and the fixture, so it must end before the test does.
    writer.join();
    EXPECT_STREQ(buf, "123456");
    kkm_com_close(h);
}

TEST_F(PtyPort, ShortTimeOutReturnsEmptyWithoutWaitingLong) {
    const int32_t h = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(h, 0);
    char buf[40];
    const auto start = Clock::now();
    EXPECT_EQ(kkm_com_read_timeout(h, buf, sizeof buf, 5), 0);
    // The time-out asked for is 5 ms; the wide bound allows for a slow machine while still
    // catching a wait that never looks at the time-out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(kkm_com_read_timeout(h, buf, sizeof buf, 0), 0);
    kkm_com_close(h);
}

TEST_F(PtyPort, ReceiveFlushDiscardsWhatHasArrived) {
    const int32_t h = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(h, 0);
    WriteMaster("old bytes");
    char buf[16] = {};
    // Taking one byte proves that the text has reached the port. Flushing earlier could find an
    // empty queue and let the old bytes come in afterwards.
    ASSERT_EQ(kkm_com_read_timeout(h, buf, 1, 5000), 1);  // the rest has arrived with it
    EXPECT_EQ(kkm_com_flush(h, KKM_COM_RX_QUEUE), 1);
    EXPECT_EQ(kkm_com_read_timeout(h, buf, sizeof buf, 100), 0);
    WriteMaster("new");
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(kkm_com_read_timeout(h, buf, 3, 5000), 3);
    EXPECT_STREQ(buf, "new");
    // A number that names neither queue is refused with 0.
    EXPECT_EQ(kkm_com_flush(h, 2), 0);
    EXPECT_EQ(kkm_com_flush(h, -1), 0);
    kkm_com_close(h);
}

TEST_F(PtyPort, TransmitFlushDiscardsWhatIsStillQueued) {
    const int32_t h = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(h, 0);
    // Nobody reads the master, so the output backs up until the port takes no more.
    const std::string chunk(1024, 'x');
    // Counts what the port accepted, which is more than the master can get once part of it has
    // been flushed.
    size_t taken = 0;
    for (int i = 0; i < 256; ++i) {
        const int32_t n = kkm_com_write(h, chunk.data(), static_cast<uint32_t>(chunk.size()));
        ASSERT_GE(n, 0);
        taken += static_cast<size_t>(n);
        // A short count means the output is full. If that never happens, the loop still ends after
        // 256 chunks of 1024 bytes.
        if (n < static_cast<int32_t>(chunk.size())) break;
    }
    ASSERT_GT(taken, 0u);
    EXPECT_EQ(kkm_com_flush(h, KKM_COM_TX_QUEUE), 1);
    // DrainMaster stops after 200 ms of silence, so the total is what survived the flush. It also
    // empties the master, so that "after" is the next thing read below.
    const size_t delivered = DrainMaster().size();
    EXPECT_LT(delivered, taken) << "nothing was discarded";

    // The port goes on working after the flush.
    EXPECT_EQ(kkm_com_write(h, "after", 5), 5);
    EXPECT_EQ(ReadMaster(5), "after");
    kkm_com_close(h);
}

// ---- Line settings ----------------------------------------------------------------------------

// The parser's own table is in mode_text_test.cpp; here the texts meet a line.
struct ModeCase {
    // May be nullptr, to test a missing text.
    const char *text;
    int ok;
    // The speed expected after the call; for a refused text that is the 19200 set beforehand.
    speed_t speed;
    bool twoStops;
};

// PtyPort already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ModeOnPty : public PtyPort, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeOnPty, AppliesWhatTheLineTakesAndLeavesTheRestAsItWas) {
    const ModeCase &c = GetParam();
    const int32_t h = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(h, 0);
    // Gives each case the same known start. For "4800,N" the single stop bit comes from here, and
    // a refused text must leave these settings in place.
    ASSERT_EQ(kkm_com_set_mode(h, "COM7:19200,n,8,1"), 1);
    EXPECT_EQ(kkm_com_set_mode(h, c.text), c.ok);
    const termios t = Settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    kkm_com_close(h);
}

// The refused rows with "9600" ask for a speed other than the preset, so a text applied in part
// before its fault was found would show up as B9600.
const ModeCase kModeCases[] = {
    {"COM7:19200,n,8,1", 1, B19200, false},
    {"9600,n,8,2", 1, B9600, true},
    {"COM2:115200", 1, B115200, false},  // the prefix need not name this port; the rest stays
    {"4800,N", 1, B4800, false},
    // A pseudo-terminal always keeps 8 data bits and no parity: refused, and nothing changes.
    {"9600,e,8,2", 0, B19200, false},
    {"9600,n,7,2", 0, B19200, false},
    // Malformed: nothing changes.
    {"9600,n,8,3", 0, B19200, false},
    {"9600,n,8,1,1", 0, B19200, false},
    {"", 0, B19200, false},
    {nullptr, 0, B19200, false},
};

INSTANTIATE_TEST_SUITE_P(Texts, ModeOnPty, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase> &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // mode text, with its commas and colons, cannot be used. The row
                             // "9600,e,8,2" has index 4 and becomes Case4Refused.
                             return "Case" + std::to_string(info.index) +
                                    (info.param.ok ? "Applied" : "Refused");
                         });

// The parser's rates and the port's speeds come from one table: every rate a mode text may name
// reaches the line as that rate (as the C library itself maps the number), never as B0, which
// would hang the line up.
TEST_F(PtyPort, EveryRateTheParserTakesReachesTheLineAsThatRate) {
    const int32_t h = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(h, 0);
    for (const uint32_t rate : kkm::kBaudRates) {
        termios expected{};
        ASSERT_EQ(cfsetspeed(&expected, rate), 0) << rate;  // glibc takes the number itself
        const std::string text = std::to_string(rate) + ",n,8,1";
        EXPECT_EQ(kkm_com_set_mode(h, text.c_str()), 1) << text;
        const termios t = Settings();
        // Checked by itself because a rate of 0 in the table would give B0 on both sides, and the
        // comparison below would then pass.
        EXPECT_NE(cfgetospeed(&t), static_cast<speed_t>(B0)) << text;
        EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&expected)) << text;
        // cfsetspeed set both directions to the same rate, so the expected output speed serves for
        // the input as well.
        EXPECT_EQ(cfgetispeed(&t), cfgetospeed(&expected)) << text;
    }
    kkm_com_close(h);
}

// ---- Failures -------------------------------------------------------------------------------

TEST_F(PtyPort, VanishedDeviceFailsOrReadsEmptyWithoutHanging) {
    const int32_t h = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(h, 0);
    close(master_);
    // Tells TearDown that the master is already closed; closing the number again could hit a
    // descriptor opened since.
    master_ = -1;
    const auto start = Clock::now();
    char buf[40];
    // After a hang-up either 0 or -1 is accepted from a read, but never a positive count.
    EXPECT_LE(kkm_com_read(h, buf, sizeof buf), 0);
    EXPECT_LE(kkm_com_read_timeout(h, buf, sizeof buf, 1000), 0);
    EXPECT_EQ(kkm_com_write(h, "x", 1), -1);
    EXPECT_EQ(kkm_com_write(h, buf, sizeof buf), -1);
    // The results of these three calls are left open; what counts is that they return within the
    // time checked below.
    kkm_com_flush(h, KKM_COM_TX_QUEUE);
    kkm_com_flush(h, KKM_COM_RX_QUEUE);
    kkm_com_clear_error(h);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The handle stays valid after the device has gone, and the caller must still close it.
    EXPECT_EQ(kkm_com_close(h), 1);
}

// An adapter pulled out and plugged in again under a name that follows it: the same handle works
// again on the new device, with the settings it was given, held as exclusively as before, and
// without a descriptor more.
TEST(ComReopen, DeviceBackUnderItsNameIsOpenedAgainAsItWas) {
    PluggedPty adapter;
    ASSERT_TRUE(adapter.PlugIn());
    setenv("KKM_COM8", adapter.Name().c_str(), 1);
    const int before = OpenDescriptors();
    const int32_t h = kkm_com_open("COM8", 1024, 1024);
    ASSERT_GE(h, 0);
    ASSERT_EQ(kkm_com_set_mode(h, "COM8:9600"), 1);
    ASSERT_EQ(kkm_com_write(h, "a", 1), 1);
    EXPECT_EQ(adapter.ReadMaster(1), "a");

    adapter.Unplug();
    char buf[8];
    EXPECT_EQ(kkm_com_read(h, buf, sizeof buf), -1);
    EXPECT_EQ(kkm_com_write(h, "x", 1), -1);
    ASSERT_TRUE(adapter.PlugIn());
    bool back = false;
    for (int i = 0; i < 200 && !back; ++i) {  // it is tried again about once a second
        back = kkm_com_write(h, "b", 1) == 1;
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(back) << "not opened again";
    EXPECT_EQ(adapter.ReadMaster(1), "b");
    ASSERT_EQ(write(adapter.Master(), "c", 1), 1);
    EXPECT_EQ(kkm_com_read_timeout(h, buf, 1, 2000), 1);
    EXPECT_EQ(buf[0], 'c');

    termios t{};
    ASSERT_EQ(tcgetattr(adapter.Master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    // Held as at the first open: by the lock against this library, by TIOCEXCL against the rest
    // (a privileged opener gets in, and sees the mode).
    EXPECT_EQ(kkm_com_open("COM8", 1024, 1024), -1);
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_BUSY);
    const int other = open(adapter.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
    } else {
        int exclusive = 0;
        EXPECT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);
        close(other);
    }

    EXPECT_EQ(kkm_com_close(h), 1);
    EXPECT_EQ(OpenDescriptors(), before);
    unsetenv("KKM_COM8");
}

TEST_F(PtyPort, BadHandlesGiveTheFailureValues) {
    const int32_t closed = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(kkm_com_close(closed), 1);
    char buf[4] = {};
    // One handle that was valid until just now, and others that were never given out. No port is
    // opened in between, so the closed one cannot have been issued again.
    for (const int32_t h : {closed, -1, -32768, 32767, 1000000}) {
        // Calls that return a byte count fail with -1, since 0 would mean no bytes; the calls that
        // answer yes or no fail with 0.
        EXPECT_EQ(kkm_com_read(h, buf, sizeof buf), -1) << h;
        EXPECT_EQ(kkm_com_read_timeout(h, buf, sizeof buf, 5), -1) << h;
        EXPECT_EQ(kkm_com_write(h, buf, sizeof buf), -1) << h;
        EXPECT_EQ(kkm_com_set_mode(h, "19200,n,8,1"), 0) << h;
        EXPECT_EQ(kkm_com_set_queues(h, 1024, 1024), 0) << h;
        EXPECT_EQ(kkm_com_flush(h, KKM_COM_RX_QUEUE), 0) << h;
        EXPECT_EQ(kkm_com_clear_error(h), 0) << h;
        EXPECT_EQ(kkm_com_close(h), 0) << h;
    }
}

TEST(ComThreads, PortsOpenedAndClosedOnSeveralThreadsKeepTheirOwnBytes) {
    // Each thread opens, uses and closes a port of its own over and over; a handle table that
    // confused two ports would deliver a byte to the wrong pseudo-terminal.
    constexpr int kThreads = 4;
    int masters[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        int slave;
        char name[256];
        ASSERT_EQ(openpty(&masters[t], &slave, name, nullptr, nullptr), 0);
        close(slave);
        // The variables are set before any thread starts, because setenv must not run while
        // another thread reads the environment.
        setenv(("KKM_COM" + std::to_string(20 + t)).c_str(), name, 1);
    }
    // The masters are already open and are counted here, so they must stay open until the second
    // count.
    const int before = OpenDescriptors();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures, master = masters[t]] {
            const std::string name = "COM" + std::to_string(20 + t);
            const char mark = static_cast<char>('A' + t);
            for (int i = 0; i < 50; ++i) {
                const int32_t h = kkm_com_open(name.c_str(), 1024, 1024);
                char got = 0;
                pollfd p{master, POLLIN, 0};
                // The steps run in order and stop at the first failure, which counts once for the
                // round. The port is closed before the master reads, so the byte must also survive
                // the close. Thread 2 writes 'C' to COM22 and must find 'C' on its own master.
                if (h < 0 || kkm_com_write(h, &mark, 1) != 1 || kkm_com_close(h) != 1 ||
                    poll(&p, 1, 5000) != 1 || read(master, &got, 1) != 1 || got != mark) {
                    ++failures;
                }
            }
        });
    }
    // All threads are joined before the count is read and before failures and the masters go away.
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(OpenDescriptors(), before);
    for (int t = 0; t < kThreads; ++t) {
        close(masters[t]);
        unsetenv(("KKM_COM" + std::to_string(20 + t)).c_str());
    }
}

}  // namespace
