// The settings file and the KKM_<key> variables: what a line means, which source wins, where the
// file lies, and the bounds of every copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "kkmplatform.h"

namespace {

// A scratch configuration folder as XDG_CONFIG_HOME; the variables the tests set are cleared.
class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/kkm-settings-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        ASSERT_EQ(mkdir((root_ + "/tavrelok").c_str(), 0700), 0);
        // Both variables are saved before the first of them is changed, so that TearDown can put
        // back what the test program started with.
        saveHome_ = Saved("HOME");
        saveConfig_ = Saved("XDG_CONFIG_HOME");
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        for (const char *v : kVariables) unsetenv(v);
    }
    void TearDown() override {
        for (const char *v : kVariables) unsetenv(v);
        Restore("HOME", saveHome_);
        Restore("XDG_CONFIG_HOME", saveConfig_);
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    std::string FilePath() const { return root_ + "/tavrelok/ports"; }
    // Binary mode keeps "\r\n" in a text as it stands. The stream is a temporary, so the file is
    // closed and complete when the statement ends, before a test reads the setting.
    void Write(const std::string &text) {
        std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << text;
    }
    // The value, or nullopt for -1; checks that the length returned is the length copied.
    static std::optional<std::string> Get(const char *key) {
        char value[256];
        // The filler makes sure that an empty string found after a failure was written by the call
        // and was not there by chance.
        std::memset(value, 'x', sizeof value);
        const int32_t n = kkm_setting(key, value, sizeof value);
        if (n < 0) {
            // A failure must leave an empty string, so that a caller who ignores the result does
            // not use old contents.
            EXPECT_EQ(value[0], '\0') << key;
            return std::nullopt;
        }
        EXPECT_EQ(static_cast<size_t>(n), std::strlen(value)) << key;
        return std::string(value);
    }

    // Copies the text, because the pointer getenv returns may become invalid once the variable is
    // changed. nullopt keeps an unset variable apart from an empty one.
    static std::optional<std::string> Saved(const char *name) {
        const char *v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void Restore(const char *name, const std::optional<std::string> &value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    // Cleared before and after each test. A variable missing here would have to be removed by the
    // test that sets it, or it would override the file in later tests.
    static constexpr const char *kVariables[] = {"KKM_COM2", "KKM_COM3", "KKM_COM12", "KKM_TRACE",
                                                 "KKM_FAST_SEND"};
    std::string root_;
    std::optional<std::string> saveHome_, saveConfig_;
};

// ---- What a line means
// ---------------------------------------------------------------------------

struct LineCase {
    // Shown by PrintTo when a case fails; it plays no part in the check.
    const char *label;
    const char *file;
    const char *key;
    const char *value;  // nullptr: unset
};

// GoogleTest finds this function by the argument's type and uses it to describe a case; without it
// the struct would be printed as raw bytes.
void PrintTo(const LineCase &c, std::ostream *os) {
    *os << c.label;
}

class SettingsLines : public SettingsFile, public ::testing::WithParamInterface<LineCase> {};

// Two rules decide the less obvious rows. The last line of a key wins even when it is empty, so
// "COM2=/dev/a" followed by "COM2=" gives no value, not /dev/a. A line is split at its first
// equals sign, so "TRACE=/tmp/a b=c" gives "/tmp/a b=c".
const LineCase kLineCases[] = {
    {"plain line", "COM2=/dev/ttyUSB0\n", "COM2", "/dev/ttyUSB0"},
    {"blanks and CRLF around key and value", "  COM2 \t=  /dev/ttyUSB0 \r\n", "COM2",
     "/dev/ttyUSB0"},
    {"no final line break", "TRACE=/tmp/line.log", "TRACE", "/tmp/line.log"},
    {"one of several keys", "COM1=/dev/a\nCOM2=/dev/b\nFAST_SEND=1\n", "FAST_SEND", "1"},
    {"key in another case", "com2=/dev/ttyACM0\n", "COM2", "/dev/ttyACM0"},
    {"the last line of a key counts", "COM2=/dev/a\nCOM2=/dev/b\n", "COM2", "/dev/b"},
    {"a later empty line unsets", "COM2=/dev/a\nCOM2=\n", "COM2", nullptr},
    {"empty value is unset", "COM2=\n", "COM2", nullptr},
    {"comment", "# COM2=/dev/a\n", "COM2", nullptr},
    {"indented comment", "   #COM2=/dev/a\n", "COM2", nullptr},
    {"comment and blank lines around a line", "# ports\n\n\nCOM2=/dev/b\n\n", "COM2", "/dev/b"},
    {"line without equals sign", "COM2 /dev/a\n", "COM2", nullptr},
    {"longer key does not match", "COM22=/dev/a\nXCOM2=/dev/b\n", "COM2", nullptr},
    {"shorter key does not match", "COM=/dev/a\n", "COM2", nullptr},
    {"value keeps equals signs and inner blanks", "TRACE=/tmp/a b=c\n", "TRACE", "/tmp/a b=c"},
    {"path of by-id link", "COM2=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n", "COM2",
     "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
    {"empty file", "", "COM2", nullptr},
};

TEST_P(SettingsLines, GiveTheValueOfTheKey) {
    Write(GetParam().file);
    const auto got = Get(GetParam().key);
    if (GetParam().value == nullptr) {
        // The streamed *got is evaluated only when the check fails, which is when a value exists.
        EXPECT_FALSE(got.has_value()) << *got;
    } else {
        // ASSERT ends the test here if there is no value, so the next line never reads an empty
        // optional.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SettingsLines, ::testing::ValuesIn(kLineCases));

// ---- Which source wins
// ---------------------------------------------------------------------------

TEST_F(SettingsFile, EnvironmentOverridesTheFileUnlessEmpty) {
    Write("COM2=/dev/from-file\nTRACE=/tmp/file.log\n");
    setenv("KKM_COM2", "/dev/from-env", 1);
    EXPECT_EQ(Get("COM2"), "/dev/from-env");
    // An empty variable counts as unset and lets the file's line through; it cannot be used to
    // switch a line off.
    setenv("KKM_COM2", "", 1);
    EXPECT_EQ(Get("COM2"), "/dev/from-file");
    setenv("KKM_COM3", "/dev/only-env", 1);
    EXPECT_EQ(Get("COM3"), "/dev/only-env");
    // The variable for COM2 hides only its own key; other lines of the file still count.
    EXPECT_EQ(Get("TRACE"), "/tmp/file.log");
}

TEST_F(SettingsFile, AnEditCountsFromTheNextCall) {
    Write("COM2=/dev/first\n");
    EXPECT_EQ(Get("COM2"), "/dev/first");
    Write("COM2=/dev/second\n");
    EXPECT_EQ(Get("COM2"), "/dev/second");
    // With the file gone the value is gone too: nothing is kept from an earlier call.
    ASSERT_EQ(unlink(FilePath().c_str()), 0);
    EXPECT_EQ(Get("COM2"), std::nullopt);
}

// ---- Where the file lies
// -------------------------------------------------------------------------

TEST_F(SettingsFile, FileLiesUnderConfigHomeElseUnderHome) {
    char path[512];
    ASSERT_GT(kkm_settings_file(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), FilePath());

    // Without XDG_CONFIG_HOME (or with a relative one) the file is ~/.config/tavrelok/ports.
    const std::string home = root_ + "/home";
    // mkdir creates one level at a time, so the parents come first.
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home + "/.config/tavrelok").c_str(), 0700), 0);
    std::ofstream(home + "/.config/tavrelok/ports") << "COM2=/dev/home\n";
    // Both files now exist with different values, so the value returned tells which of them was
    // read.
    Write("COM2=/dev/xdg\n");
    setenv("HOME", home.c_str(), 1);
    // HOME has changed, but the absolute XDG_CONFIG_HOME still takes precedence.
    EXPECT_EQ(Get("COM2"), "/dev/xdg");
    // A relative folder would depend on the directory the program was started in; it is passed
    // over just like an empty one.
    for (const char *config : {"", "relative/config"}) {
        SCOPED_TRACE(std::string("XDG_CONFIG_HOME=") + config);
        setenv("XDG_CONFIG_HOME", config, 1);
        EXPECT_EQ(Get("COM2"), "/dev/home");
        ASSERT_GT(kkm_settings_file(path, sizeof path), 0);
        EXPECT_EQ(std::string(path), home + "/.config/tavrelok/ports");
    }
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Get("COM2"), "/dev/home");
}

TEST_F(SettingsFile, OnlyARegularFileIsRead) {
    // A FIFO would block a reader that waited for a writer; a folder holds nothing.
    ASSERT_EQ(mkfifo(FilePath().c_str(), 0600), 0);
    // The call has to return here although the FIFO has no writer.
    EXPECT_EQ(Get("COM2"), std::nullopt);
    ASSERT_EQ(unlink(FilePath().c_str()), 0);
    ASSERT_EQ(mkdir(FilePath().c_str(), 0700), 0);
    EXPECT_EQ(Get("COM2"), std::nullopt);
    ASSERT_EQ(rmdir(FilePath().c_str()), 0);
    // A link to a regular file is read.
    const std::string target = root_ + "/elsewhere";
    std::ofstream(target) << "COM2=/dev/linked\n";
    // The check applies to what the link points at, not to the link itself.
    ASSERT_EQ(symlink(target.c_str(), FilePath().c_str()), 0);
    EXPECT_EQ(Get("COM2"), "/dev/linked");
}

// ---- Keys and bounds
// -----------------------------------------------------------------------------

TEST_F(SettingsFile, MalformedKeysAreUnset) {
    // Each would be found if it were taken as a key.
    Write("COM 2=/dev/a\nA.B=/dev/b\n=/dev/c\n");
    // The variable that an empty key would lead to if the prefix were simply put in front of it.
    setenv("KKM_", "/dev/d", 1);
    // A key may have up to 64 characters, so these two lie on either side of the limit.
    const std::string longest(64, 'K'), tooLong(65, 'K');
    setenv(("KKM_" + longest).c_str(), "/dev/e", 1);
    setenv(("KKM_" + tooLong).c_str(), "/dev/f", 1);
    for (const char *key : {"", "COM 2", "A.B", "A=B"}) {
        EXPECT_EQ(Get(key), std::nullopt) << key;
    }
    EXPECT_EQ(Get(tooLong.c_str()), std::nullopt);
    // The key of 64 characters is found, which shows that its neighbour was refused for its length
    // and not because such variables are ignored.
    EXPECT_EQ(Get(longest.c_str()), "/dev/e");
    char value[8] = "x";
    // A null key fails like an unset one and still empties the buffer.
    EXPECT_EQ(kkm_setting(nullptr, value, sizeof value), -1);
    EXPECT_EQ(value[0], '\0');
    // These names are not in kVariables, so TearDown would leave them set.
    unsetenv("KKM_");
    unsetenv(("KKM_" + longest).c_str());
    unsetenv(("KKM_" + tooLong).c_str());
}

TEST_F(SettingsFile, ValueThatDoesNotFitIsRefusedAndBoundsAreKept) {
    Write("COM2=/dev/ttyUSB0\n");  // 12 characters
    char buffer[20];
    std::memset(buffer, 'x', sizeof buffer);
    // 13 is the smallest size that works: 12 characters and the terminator. The result leaves the
    // terminator out.
    EXPECT_EQ(kkm_setting("COM2", buffer, 13), 12);
    EXPECT_STREQ(buffer, "/dev/ttyUSB0");
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(kkm_setting("COM2", buffer, 12), -1);
    EXPECT_EQ(buffer[0], '\0');
    // Only byte 0 may change on a refusal. An 'x' overwritten further on would mean that part of
    // the value had been copied before its length was checked.
    for (size_t i = 1; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'x') << "byte " << i;
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(kkm_setting("COM2", buffer, 0), -1);
    EXPECT_EQ(buffer[0], 'x') << "a size of 0 must write nothing";
    EXPECT_EQ(kkm_setting("COM2", nullptr, 0), -1);
    // A null buffer is refused whatever size is claimed for it.
    EXPECT_EQ(kkm_setting("COM2", nullptr, 100), -1);
    // The file's path is bounded the same way.
    char tiny[4] = "xyz";
    // The absolute path under the scratch folder is far longer than the three characters that fit.
    EXPECT_EQ(kkm_settings_file(tiny, sizeof tiny), -1);
    EXPECT_EQ(tiny[0], '\0');
}

// ---- The port mapping reads the file
// -------------------------------------------------------------

TEST_F(SettingsFile, PortNamesMapThroughTheFile) {
    Write("COM3=/dev/ttyUSB0\nCOM12 = /dev/serial/by-id/usb-x\nCOM4=\n");
    setenv("KKM_COM2", "/dev/pts/9", 1);
    struct Case {
        const char *name;
        const char *path;
    } cases[] = {
        {"COM3", "/dev/ttyUSB0"}, {"com3", "/dev/ttyUSB0"}, {"COM12", "/dev/serial/by-id/usb-x"},
        {"COM2", "/dev/pts/9"},  // the variable beats the file
        {"COM4", "/dev/ttyS3"},  // an empty line: the default
        {"COM1", "/dev/ttyS0"},
    };
    // The names go through kkm_com_device, so this covers the step from port name to key, "com3"
    // included, and the default for a key with no value: COM4 gives /dev/ttyS3.
    for (const Case &c : cases) {
        char path[64] = "untouched";
        EXPECT_EQ(kkm_com_device(c.name, path, sizeof path), 1) << c.name;
        EXPECT_STREQ(path, c.path) << c.name;
    }
    // A mapped path that does not fit fails; it never falls back to the default.
    char small[8] = "xxxxxxx";
    // The mapped path needs 13 bytes and the buffer has 8.
    EXPECT_EQ(kkm_com_device("COM3", small, sizeof small), 0);
    EXPECT_EQ(small[0], '\0');
}

}  // namespace
