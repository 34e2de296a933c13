// Why a port does not open: each reason made on purpose (missing nodes, files, folders, the
// pseudo-terminal master, a port held by another opener, a device the user may not open).
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "kkmplatform.h"
#include "pty.h"

namespace {

int OpenDescriptors() {
    int count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++count;
        closedir(d);
    }
    return count;
}

// Runs body in a child process without privileges (as nobody when the tests run as root) and
// gives its exit code; -1 when privileges cannot be dropped.
template <typename Body>
int Unprivileged(Body body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                               setuid(65534) != 0 || geteuid() == 0))
            _exit(200);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 200 ? -1 : WEXITSTATUS(status);
}

// The reason an open of port COM8 gives when it fails, or 100 when it opened.
int ReasonOfCom8() {
    const int32_t h = kkm_com_open("COM8", 1024, 1024);
    if (h >= 0) {
        kkm_com_close(h);
        return 100;
    }
    return kkm_com_last_error();
}

// A scratch folder and the pseudo-terminal of PtyPort, with COM8 free to point anywhere.
class OpenError : public PtyPort {
  protected:
    void SetUp() override {
        PtyPort::SetUp();
        char dir[] = "/tmp/kkm-open-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        std::ofstream(dir_ + "/file") << "not a port\n";
    }
    void TearDown() override {
        unsetenv("KKM_COM8");
        std::system(("rm -rf '" + dir_ + "'").c_str());
        PtyPort::TearDown();
    }
    void Point(const std::string &device) { setenv("KKM_COM8", device.c_str(), 1); }
    std::string dir_;
};

struct ReasonCase {
    const char *label;
    // The device COM8 names, made in the scratch folder or taken from the pseudo-terminal.
    std::string (*device)(const std::string &dir, const std::string &slave);
    int reason;
};

void PrintTo(const ReasonCase &c, std::ostream *os) {
    *os << c.label;
}

std::string MakeLink(const std::string &dir, const std::string &target) {
    const std::string link = dir + "/link";
    return symlink(target.c_str(), link.c_str()) == 0 ? link : "";
}

const ReasonCase kReasonCases[] = {
    {"pseudo-terminal slave opens", [](auto &, auto &slave) { return slave; }, KKM_COM_OK},
    {"link to the slave opens, as a by-id name does",
     [](auto &dir, auto &slave) { return MakeLink(dir, slave); }, KKM_COM_OK},
    {"missing node", [](auto &dir, auto &) { return dir + "/ttyUSB9"; }, KKM_COM_NO_DEVICE},
    {"dangling link", [](auto &dir, auto &) { return MakeLink(dir, dir + "/gone"); },
     KKM_COM_NO_DEVICE},
    {"path below a file", [](auto &dir, auto &) { return dir + "/file/tty"; }, KKM_COM_NO_DEVICE},
    {"regular file", [](auto &dir, auto &) { return dir + "/file"; }, KKM_COM_NOT_TERMINAL},
    {"folder", [](auto &dir, auto &) { return dir; }, KKM_COM_NOT_TERMINAL},
    {"device that is no terminal", [](auto &, auto &) { return std::string("/dev/null"); },
     KKM_COM_NOT_TERMINAL},
    {"pseudo-terminal master", [](auto &, auto &) { return std::string("/dev/ptmx"); },
     KKM_COM_NOT_TERMINAL},
    {"link to the pseudo-terminal master",
     [](auto &dir, auto &) { return MakeLink(dir, "/dev/ptmx"); }, KKM_COM_NOT_TERMINAL},
};

class OpenReason : public OpenError, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(OpenReason, IsToldAndNothingLeaks) {
    const std::string device = GetParam().device(dir_, slavePath_);
    ASSERT_FALSE(device.empty());
    // A failure of another kind first, so that a reason left over cannot pass for this one.
    Point(GetParam().reason == KKM_COM_NOT_TERMINAL ? dir_ + "/none" : "/dev/null");
    ASSERT_EQ(kkm_com_open("COM8", 1024, 1024), -1);
    const int earlier = kkm_com_last_error();
    ASSERT_NE(earlier, GetParam().reason);

    Point(device);
    const int before = OpenDescriptors();
    const int32_t h = kkm_com_open("COM8", 1024, 1024);
    EXPECT_EQ(kkm_com_last_error(), GetParam().reason) << kkm_com_error_name(kkm_com_last_error());
    // What a driver's host asks after the driver's open.
    EXPECT_EQ(kkm_com_driver_error(), GetParam().reason);
    if (GetParam().reason == KKM_COM_OK) {
        EXPECT_GE(h, 0);
        EXPECT_EQ(kkm_com_close(h), 1);
    } else {
        EXPECT_EQ(h, -1);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Devices, OpenReason, ::testing::ValuesIn(kReasonCases),
                         [](const ::testing::TestParamInfo<ReasonCase> &info) {
                             return "Case" + std::to_string(info.index);
                         });

TEST_F(OpenError, NameThatIsNoPortIsNoDevice) {
    for (const char *name : {"COM0", "LPT1", "", "COM1:"}) {
        Point("/dev/null");
        ASSERT_EQ(kkm_com_open("COM8", 1024, 1024), -1);
        EXPECT_EQ(kkm_com_open(name, 1024, 1024), -1) << name;
        EXPECT_EQ(kkm_com_last_error(), KKM_COM_NO_DEVICE) << name;
    }
    EXPECT_EQ(kkm_com_open(nullptr, 1024, 1024), -1);
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_NO_DEVICE);
}

TEST_F(OpenError, PortHeldByAnotherOpenerIsBusy) {
    Point(slavePath_);
    ASSERT_EQ(chmod(slavePath_.c_str(), 0666), 0);  // only being held may keep anyone out
    // Held in this process through the library.
    const int32_t held = kkm_com_open("COM8", 1024, 1024);
    ASSERT_GE(held, 0);
    EXPECT_EQ(kkm_com_open("COM8", 1024, 1024), -1);
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_BUSY);
    // Held by another program through the library: its lock refuses this one, privileged or not.
    EXPECT_EQ(Unprivileged(ReasonOfCom8), KKM_COM_BUSY);
    ASSERT_EQ(kkm_com_close(held), 1);

    // Held by a program that does not use the library but asked for exclusive use.
    const int other = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    const int seen = Unprivileged(ReasonOfCom8);
    ioctl(other, TIOCNXCL);
    close(other);
    if (seen == -1) GTEST_SKIP() << "cannot drop privileges; a privileged opener ignores TIOCEXCL";
    EXPECT_EQ(seen, KKM_COM_BUSY) << kkm_com_error_name(seen);

    const int32_t again = kkm_com_open("COM8", 1024, 1024);
    EXPECT_GE(again, 0) << "free again once the others let go";
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_OK);
    kkm_com_close(again);
}

TEST_F(OpenError, DeviceTheUserMayNotOpenIsPermissionDenied) {
    Point(slavePath_);
    // Root would be let in: the opener runs as nobody then, and the device is its owner's alone.
    ASSERT_EQ(chmod(slavePath_.c_str(), geteuid() == 0 ? 0600 : 0000), 0);
    const int seen = Unprivileged(ReasonOfCom8);
    if (seen == -1) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(seen, KKM_COM_NO_PERMISSION) << kkm_com_error_name(seen);
    ASSERT_EQ(chmod(slavePath_.c_str(), 0620), 0);
    EXPECT_EQ(Unprivileged(ReasonOfCom8), geteuid() == 0 ? KKM_COM_NO_PERMISSION : 100)
        << "for nobody the group's write bit is not enough";
}

TEST_F(OpenError, GroupOfTheDeviceIsNamedThroughLinks) {
    const std::string device = dir_ + "/file";
    // The group to join; a group of the system is set when the tests may do so.
    std::string expected;
    if (geteuid() == 0) {
        const group *dialout = getgrnam("dialout");
        const gid_t gid = dialout ? dialout->gr_gid : 65534;
        ASSERT_EQ(chown(device.c_str(), 0, gid), 0);
        expected = dialout ? "dialout" : getgrgid(65534)->gr_name;
    } else {
        struct stat st {};
        ASSERT_EQ(stat(device.c_str(), &st), 0);
        const group *own = getgrgid(st.st_gid);
        if (own == nullptr) GTEST_SKIP() << "the test's own group has no name";
        expected = own->gr_name;
    }
    Point(MakeLink(dir_, device));
    char name[64];
    // A group that may not read and write the device is no group to join.
    for (const mode_t mode : {0600, 0640, 0620}) {
        ASSERT_EQ(chmod(device.c_str(), mode), 0);
        EXPECT_EQ(kkm_com_device_group("COM8", name, sizeof name), -1) << std::oct << mode;
    }
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(kkm_com_device_group("COM8", name, sizeof name),
              static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(name), expected);

    // Bounds: the name and its terminator must fit; size 0 writes nothing.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(kkm_com_device_group("COM8", name, expected.size()), -1);
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(name[1], 'x');
    name[0] = 'x';
    EXPECT_EQ(kkm_com_device_group("COM8", name, 0), -1);
    EXPECT_EQ(name[0], 'x');
    EXPECT_EQ(kkm_com_device_group("COM8", nullptr, 64), -1);

    for (const std::string &missing : {dir_ + "/gone", std::string("")}) {
        if (missing.empty()) {
            EXPECT_EQ(kkm_com_device_group("LPT1", name, sizeof name), -1);
        } else {
            Point(missing);
            EXPECT_EQ(kkm_com_device_group("COM8", name, sizeof name), -1) << missing;
        }
        EXPECT_EQ(name[0], '\0');
    }
}

TEST_F(OpenError, ReasonBelongsToTheThreadThatOpened) {
    Point(dir_ + "/none");
    ASSERT_EQ(kkm_com_open("COM8", 1024, 1024), -1);
    int seenThere = -1;
    std::thread([&] {
        seenThere = kkm_com_last_error();  // nothing failed on this thread yet
        setenv("KKM_COM9", "/dev/null", 1);
        kkm_com_open("COM9", 1024, 1024);
        seenThere = seenThere * 10 + kkm_com_last_error();
    }).join();
    unsetenv("KKM_COM9");
    EXPECT_EQ(seenThere, KKM_COM_OK * 10 + KKM_COM_NOT_TERMINAL);
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_NO_DEVICE);
}

TEST(ComErrorName, EveryReasonHasItsOwnName) {
    const int reasons[] = {KKM_COM_OK,   KKM_COM_NO_DEVICE,    KKM_COM_NO_PERMISSION,
                           KKM_COM_BUSY, KKM_COM_NOT_TERMINAL, KKM_COM_OTHER};
    for (const int a : reasons) {
        ASSERT_NE(kkm_com_error_name(a), nullptr);
        EXPECT_GT(std::strlen(kkm_com_error_name(a)), 0u);
        for (const int b : reasons) {
            if (a != b) {
                EXPECT_STRNE(kkm_com_error_name(a), kkm_com_error_name(b));
            }
        }
    }
    EXPECT_STREQ(kkm_com_error_name(-7), kkm_com_error_name(KKM_COM_OTHER));
}

}  // namespace
