/*
 * Runs tables of accepted and refused texts through ParseModeText, which reads serial settings
 * such as "COM2:19200,n,8,1", and ParsePortName, which reads the port number from a name. Each row
 * holds the input, whether it is accepted and the values expected then. For a refused mode text
 * the test also checks that the baud rate already in the output is unchanged.
 */
#include "mode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// In accepted rows a 0 after the baud rate means that the text left the field out. In refused rows
// the values after ok are not read.
struct Case {
    const char *text;
    bool ok;
    uint32_t baud;
    char parity;
    int dataBits;
    int stopBits;
};

// GoogleTest finds this by argument type and uses it to show the row. The null check matters
// because one row has no text, and streaming a null char pointer is undefined.
void PrintTo(const Case &c, std::ostream *os) {
    *os << '"' << (c.text ? c.text : "(null)") << '"';
}

class ParseMode : public ::testing::TestWithParam<Case> {};

TEST_P(ParseMode, ReadsTheFieldsOrRefusesTheText) {
    const Case &c = GetParam();
    kkm::ModeText m;
    m.baud = 1;  // a refused text must leave the output alone
    ASSERT_EQ(kkm::ParseModeText(c.text, &m), c.ok);
    if (!c.ok) {
        EXPECT_EQ(m.baud, 1u);
        return;
    }
    EXPECT_EQ(m.baud, c.baud);
    EXPECT_EQ(m.parity, c.parity);
    EXPECT_EQ(m.dataBits, c.dataBits);
    EXPECT_EQ(m.stopBits, c.stopBits);
}

// Parity is expected in lower case whatever the input, so E gives 'e'. Fields may be missing only
// from the end: "9600,e" passes, "19200,,8,1" does not. The row with 4294967296 is 2^32, which
// would wrap to 0 in the 32-bit baud field if overflow went unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseMode,
    ::testing::Values(
        Case{"COM2:19200,n,8,1", true, 19200, 'n', 8, 1},
        Case{"19200,n,8,1", true, 19200, 'n', 8, 1},
        Case{"COM12:9600,E,7,2", true, 9600, 'e', 7, 2},
        Case{"com1:4800,o,5,1", true, 4800, 'o', 5, 1}, Case{"110,m,6,1", true, 110, 'm', 6, 1},
        Case{"115200,s,8,2", true, 115200, 's', 8, 2},
        Case{" 19200 , n , 8 , 1 ", true, 19200, 'n', 8, 1},
        Case{"COM2: 19200,n,8,1", true, 19200, 'n', 8, 1}, Case{"9600", true, 9600, 0, 0, 0},
        Case{"9600,e", true, 9600, 'e', 0, 0}, Case{"9600,e,7", true, 9600, 'e', 7, 0},
        Case{nullptr, false, 0, 0, 0, 0}, Case{"", false, 0, 0, 0, 0}, Case{" ", false, 0, 0, 0, 0},
        Case{"COM2:", false, 0, 0, 0, 0}, Case{"COM0:19200,n,8,1", false, 0, 0, 0, 0},
        Case{"LPT1:19200,n,8,1", false, 0, 0, 0, 0}, Case{":19200,n,8,1", false, 0, 0, 0, 0},
        Case{"COM2:COM2:19200", false, 0, 0, 0, 0}, Case{"19200,n,8,1,", false, 0, 0, 0, 0},
        Case{"19200,n,8,1,x", false, 0, 0, 0, 0}, Case{"19200,,8,1", false, 0, 0, 0, 0},
        Case{",n,8,1", false, 0, 0, 0, 0}, Case{"19200,x,8,1", false, 0, 0, 0, 0},
        Case{"19200,no,8,1", false, 0, 0, 0, 0}, Case{"19200,n,4,1", false, 0, 0, 0, 0},
        Case{"19200,n,9,1", false, 0, 0, 0, 0}, Case{"19200,n,8,0", false, 0, 0, 0, 0},
        Case{"19200,n,8,3", false, 0, 0, 0, 0}, Case{"19200,n,8,1.5", false, 0, 0, 0, 0},
        Case{"12345,n,8,1", false, 0, 0, 0, 0}, Case{"019200,n,8,1", false, 0, 0, 0, 0},
        Case{"+19200,n,8,1", false, 0, 0, 0, 0}, Case{"19200baud,n,8,1", false, 0, 0, 0, 0},
        Case{"4294967296,n,8,1", false, 0, 0, 0, 0}, Case{"19200;n;8;1", false, 0, 0, 0, 0},
        Case{"19200 n 8 1", false, 0, 0, 0, 0}));

// Stricter than the mode text about blanks: "COM1 " is refused. A leading zero is refused too, so
// "COM01" is not another way to write COM1.
TEST(ParsePortName, AcceptsComWithANumberFromOne) {
    struct {
        const char *name;
        bool ok;
        unsigned n;
    } cases[] = {{"COM1", true, 1},   {"com4", true, 4},   {"CoM255", true, 255},
                 {"COM0", false, 0},  {"COM01", false, 0}, {"COM", false, 0},
                 {"COM1 ", false, 0}, {"COM1a", false, 0}, {"CON1", false, 0},
                 {"", false, 0},      {nullptr, false, 0}, {"COM99999999", false, 0}};
    for (const auto &c : cases) {
        // No accepted row expects 0, so a call that reports success without storing a number fails
        // below.
        unsigned n = 0;
        EXPECT_EQ(kkm::ParsePortName(c.name, &n), c.ok) << (c.name ? c.name : "(null)");
        if (c.ok) {
            EXPECT_EQ(n, c.n) << c.name;
        }
    }
}

}  // namespace
