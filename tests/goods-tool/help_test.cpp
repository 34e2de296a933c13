// The tool's help fits a terminal of 80 columns in both of its languages: its texts are filled
// into lines as they are shown, keeping their layout (paragraphs, an option and its text, a
// column table's rows, literals such as a CSV header on lines of their own).
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <cctype>
#include <string>
#include <vector>

#include "goods-tool/goods_tool.h"
#include "goods-tool/help_text.h"
#include "tool_support.h"

using namespace goodstest;

namespace {

struct FillCase {
    const char *label;
    const char *text;
    int width;
    const char *filled;
};

void PrintTo(const FillCase &c, std::ostream *os) {
    *os << c.label;
}

class FillHelpTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillHelpTest, FillsEachPartAsItsLayoutSays) {
    const FillCase &c = GetParam();
    EXPECT_EQ(FillHelp(QString::fromUtf8(c.text), c.width).toStdString(), c.filled);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FillHelpTest,
    ::testing::Values(
        FillCase{"ParagraphRefilled", "one two three\nfour five six\n", 9,
                 "one two\nthree\nfour five\nsix\n"},
        FillCase{"ShortLinesJoined", "one\ntwo\nthree\n", 80, "one two three\n"},
        FillCase{"BlankLinesKept", "a b\n\n\nc\n", 80, "a b\n\n\nc\n"},
        FillCase{"OptionAndItsContinuation", "  --all   keep the\n          rest here\n", 30,
                 "  --all   keep the rest here\n"},
        FillCase{"OptionFollowedByOneBlank",
                 "  --allow-empty let a CSV\n                empty it\n", 40,
                 "  --allow-empty let a CSV empty it\n"},
        // Characters are counted, not bytes: the Cyrillic row breaks where its letters do.
        FillCase{"TableRowWrappedBelowItsText", "  code   Номер   целое число от 0 до 32767\n", 30,
                 "  code   Номер   целое число\n                 от 0 до 32767\n"},
        FillCase{"TableRowsStayRows", "  a   x y\n  b   z\n", 80, "  a   x y\n  b   z\n"},
        FillCase{"LiteralBelowAParagraph", "The header is\n  a;b;c\nthen rows\n", 80,
                 "The header is\n  a;b;c\nthen rows\n"},
        FillCase{"LiteralInsideAnOption", "  --x  the header\n         A;B;C\n       and more\n",
                 80, "  --x  the header\n         A;B;C\n       and more\n"},
        FillCase{"WordLongerThanTheRoom", "ab abcdefghijkl cd\n", 8, "ab\nabcdefghijkl\ncd\n"}));

TEST(SynopsisLines, AnOptionInBracketsStaysWholeAndLinesStartBelowTheFirstItem) {
    EXPECT_EQ(
        SynopsisLines("usage: t r ", "[--from DATE] [--to DATE] FILE [-o OUT]", 30).toStdString(),
        "usage: t r [--from DATE]\n"
        "           [--to DATE] FILE\n"
        "           [-o OUT]\n");
    EXPECT_EQ(SynopsisLines("usage: t r ", "FILE", 30).toStdString(), "usage: t r FILE\n");
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    for (const QString &line : QString::fromStdString(text).split('\n'))
        lines.push_back(line.toStdString());
    return lines;
}

// Every --help of the program, the command list's and each listed command's, in English and in
// Russian.
TEST(Help, EveryHelpOfTheToolKeepsWithinEightyColumnsInBothLanguages) {
    TempFolder dir;
    for (const char *lang : {"C", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(lang);
        const ToolRun usage = Program(dir, {"--help"}, lang);
        ASSERT_EQ(usage.status, GoodsToolOk);
        EXPECT_TRUE(usage.out.starts_with(std::string(lang) == "C" ? "usage:" : "использование:"))
            << usage.out;
        std::vector<std::vector<std::string>> requests = {{"--help"}};
        for (const std::string &line : Lines(usage.out))
            if (line.size() > 3 && line.starts_with("  ") &&
                std::islower(static_cast<unsigned char>(line[2])))
                requests.push_back({line.substr(2, line.find(' ', 2) - 2), "--help"});
        EXPECT_GE(requests.size(), 7u) << "the usage lists the six commands:\n" << usage.out;
        for (const std::vector<std::string> &request : requests) {
            const ToolRun run = Program(dir, request, lang);
            EXPECT_EQ(run.status, GoodsToolOk) << request[0];
            for (const std::string &line : Lines(run.out))
                EXPECT_LE(QString::fromStdString(line).size(), kHelpWidth)
                    << request[0] << " --help: \"" << line << "\"";
        }
    }
}

}  // namespace
