// The registers and the port kept between runs: the file beside the settings file, and a run
// that starts with what the last one confirmed and chose.
#include "store/kept_registers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/enter_kkm.h"
#include "exchange_fixture.h"
#include "resources/resources.h"

using namespace apptest;
using namespace exchangetest;

namespace {

// Checks the small text file that holds a port and a list of register numbers, first through its
// reader and writer alone, then through whole runs of the main window. The table-driven tests put
// raw text at the path the program itself uses and compare both the state and the values read. The
// run tests change things through the dialog and the menu, look at the file's exact text, then
// rebuild the window and compare the link calls it logs. The tests share one path, so those of the
// reader and writer delete what they left there.
std::string FileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the folder first, since an earlier test may have removed it. A failed ASSERT in here
// returns from this helper alone, and the calling test runs on.
void PutFile(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// Gives a file of count + 1 lines whose port is 2, so NumberLines(99) has to read back as port 2
// with the numbers of OneTo(99).
std::string NumberLines(int count) {
    std::string text = "port=2\n";
    for (int i = 1; i <= count; ++i) text += "number=" + std::to_string(i) + "\n";
    return text;
}

// One row of the table: the text put in the file and what reading it must give. For a state other
// than Read, kept is not looked at.
struct FileCase {
    const char *what;
    std::string text;
    KeptState state;
    KeptRegisters kept;  // when Read
};

// GoogleTest prints the parameter through this, so a failing row is named by its description.
std::ostream &operator<<(std::ostream &os, const FileCase &c) {
    return os << c.what;
}

class KeptFileTest : public ::testing::TestWithParam<FileCase> {};

// A file that is not Read must give a default KeptRegisters, so values parsed before the bad line
// may not leak out: "port=2" followed by "number=12 34" must not leave port 2 behind.
TEST_P(KeptFileTest, IsReadWholeOrNotAtAll) {
    const FileCase &c = GetParam();
    const std::string path = KeptRegistersFileName();
    ASSERT_FALSE(path.empty());
    PutFile(path, c.text);
    const KeptRead read = ReadKeptRegisters(path);
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.kept, c.state == KeptState::Read ? c.kept : KeptRegisters{});
    std::remove(path.c_str());
}

std::vector<uint32_t> OneTo(uint32_t n) {
    std::vector<uint32_t> numbers;
    for (uint32_t i = 1; i <= n; ++i) numbers.push_back(i);
    return numbers;
}

// The rows sit on both sides of each limit: 4294967295 is read and 4294967296 is not, 99 numbers
// are read and 100 are not, ports 0 and 5 are refused. Duplicates are kept as they stand. The
// binary row passes its length, 9, because the text holds zero bytes that would otherwise end it.
// The huge row is a valid port and a comment line, so its length alone makes it bad.
const FileCase kFiles[] = {
    {"as the program writes it",
     "port=3\nnumber=1001\nnumber=1003\n",
     KeptState::Read,
     {3, {1001, 1003}}},
    {"a port and no registers", "port=1\n", KeptState::Read, {1, {}}},
    {"typed by hand: blanks, comments, CRLF, a duplicate, the largest number",
     "# kassa\r\n\r\n  port = 4 \r\nnumber=7\r\nnumber=7\r\nnumber=4294967295",
     KeptState::Read,
     {4, {7, 7, 4294967295u}}},
    {"as many numbers as the list holds", NumberLines(99), KeptState::Read, {2, OneTo(99)}},
    {"one number more than the list holds", NumberLines(100), KeptState::Bad, {}},
    {"no port", "number=1001\n", KeptState::Bad, {}},
    {"two ports", "port=2\nport=3\n", KeptState::Bad, {}},
    {"port 0", "port=0\n", KeptState::Bad, {}},
    {"port 5", "port=5\n", KeptState::Bad, {}},
    {"a port by name", "port=COM2\n", KeptState::Bad, {}},
    {"the number 0", "port=2\nnumber=0\n", KeptState::Bad, {}},
    {"a number past 32 bits", "port=2\nnumber=4294967296\n", KeptState::Bad, {}},
    {"a negative number", "port=2\nnumber=-5\n", KeptState::Bad, {}},
    {"a number with a sign", "port=2\nnumber=+5\n", KeptState::Bad, {}},
    {"a number and more", "port=2\nnumber=12 34\n", KeptState::Bad, {}},
    {"an empty number", "port=2\nnumber=\n", KeptState::Bad, {}},
    {"an unknown key", "port=2\ncolor=red\n", KeptState::Bad, {}},
    {"a line without =", "port=2\n1001\n", KeptState::Bad, {}},
    {"an empty file", "", KeptState::Bad, {}},
    {"binary bytes",
     std::string("\x7f"
                 "ELF\x02\x01\x01\0\0",
                 9),
     KeptState::Bad,
     {}},
    {"a huge file", "port=2\n" + std::string(9000, '#') + "\n", KeptState::Bad, {}},
};

INSTANTIATE_TEST_SUITE_P(Files, KeptFileTest, ::testing::ValuesIn(kFiles));

// An absent file and an empty path both count as Missing, while something at the path that cannot
// be read as a file is Bad.
TEST(KeptFile, MissingIsNotBadAndAFolderIsBad) {
    const std::string path = KeptRegistersFileName();
    std::remove(path.c_str());
    EXPECT_EQ(ReadKeptRegisters(path).state, KeptState::Missing);
    EXPECT_EQ(ReadKeptRegisters("").state, KeptState::Missing);
    std::filesystem::create_directories(path);
    EXPECT_EQ(ReadKeptRegisters(path).state, KeptState::Bad);
    // A folder left at this path would keep later tests from writing their file there.
    std::filesystem::remove(path);
}

TEST(KeptFile, WrittenWholeBesideThePortsFileAndReadBack) {
    const std::string path = KeptRegistersFileName();
    // Removing the whole folder makes the writer create it again.
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    // The values show that nothing is sorted, merged or narrowed: 1001 comes twice with another
    // number between, and 4000000000 is past the signed 32-bit maximum of 2147483647.
    const KeptRegisters kept{4, {1001, 4000000000u, 1001}};
    ASSERT_TRUE(WriteKeptRegisters(path, kept)) << "the settings folder is made when missing";
    EXPECT_EQ(FileText(path), "port=4\nnumber=1001\nnumber=4000000000\nnumber=1001\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    const KeptRead read = ReadKeptRegisters(path);
    EXPECT_EQ(read.state, KeptState::Read);
    EXPECT_EQ(read.kept, kept);
    // What cannot be read back is not written, and the file stays as it was.
    EXPECT_FALSE(WriteKeptRegisters(path, KeptRegisters{5, {}}));
    // A single 0 after a valid 7 refuses the whole write; the 7 is not saved by itself.
    EXPECT_FALSE(WriteKeptRegisters(path, KeptRegisters{2, {7, 0}}));
    EXPECT_FALSE(WriteKeptRegisters(path, KeptRegisters{2, OneTo(100)}));
    EXPECT_EQ(ReadKeptRegisters(path).kept, kept);
    std::remove(path.c_str());
}

// ---- A run of the program ----------------------------------------------------------------------

class KeptRunTest : public ExchangeFixture {
  protected:
    std::vector<std::string> MenuItems() const {
        std::vector<std::string> items;
        for (QAction *a : win->KkmMenu()->actions()) items.push_back(a->text().toStdString());
        return items;
    }
    // Closes this run and starts the next, as the operator does in the morning.
    void NextRun() {
        // The old window is destroyed before the next is built, so two runs never overlap. The log
        // is cleared before SetupWindow, so that it holds the new run's start-up calls from the
        // first one.
        win.reset();
        win = std::make_unique<TMainWin>();
        AddExchange();
        log.clear();
        win->SetupWindow();
    }
    // Reads the numbers the dialog opens with and leaves by Cancel, so that looking confirms
    // nothing.
    std::string DialogText() {
        std::string text;
        OpenRowDialog<TEnterKKM>(*win, 0, [&](TEnterKKM &dialog) {
            text = dialog.NumberEdit()->toPlainText().toStdString();
            QTest::mouseClick(dialog.Button(res::IdCancel), Qt::LeftButton);
        });
        return text;
    }
    // The four calls expected right after "Start", the same ones whichever port the run starts on.
    const std::vector<std::string> kProbes = {"Test 1", "Test 2", "Test 3", "Test 4"};
};

TEST_F(KeptRunTest, TheNumbersConfirmedAndThePortChosenAreWhereTheNextRunStarts) {
    win->SetupWindow();
    EXPECT_EQ(log.front(), "Start 2") << "nothing kept yet: COM2";
    OpenRowDialog<TEnterKKM>(*win, 0, [&](TEnterKKM &dialog) {
        dialog.NumberEdit()->setPlainText(QStringLiteral("1001\n1003\n"));
        QTest::mouseClick(dialog.Button(res::IdOk), Qt::LeftButton);
    });
    // Confirming the dialog writes the file at once, with the current port beside the numbers;
    // closing the program is not needed.
    EXPECT_EQ(FileText(KeptRegistersFileName()), "port=2\nnumber=1001\nnumber=1003\n");
    win->FindCommand(res::CmCom3Id)->trigger();
    EXPECT_EQ(FileText(KeptRegistersFileName()), "port=3\nnumber=1001\nnumber=1003\n");
    // A port that does not open is not the one to start on.
    link->startResult = 0;
    win->FindCommand(res::CmCom4Id)->trigger();
    EXPECT_EQ(FileText(KeptRegistersFileName()), "port=3\nnumber=1001\nnumber=1003\n");

    NextRun();
    std::vector<std::string> start = {"Start 3"};
    start.insert(start.end(), kProbes.begin(), kProbes.end());
    // The log is compared whole, so the order counts: the delete comes before the adds, and the
    // adds follow the order of the file.
    start.insert(start.end(), {"Delete 4294967295", "Add 1001", "Add 1003"});
    EXPECT_EQ(log, start) << "the first poll goes to the last day's registers";
    EXPECT_EQ(exchange->CurrentPort(), 3);
    EXPECT_EQ(BarText().toStdString(), "KKM: 1001 1003 ");
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"1001", "1003"}));
    EXPECT_EQ(DialogText(), "1001\n1003\n");
    ASSERT_EQ(boxes.boxes.size(), 1u) << "only COM4's, of the run before";

    // Emptied, the list is kept empty.
    OpenRowDialog<TEnterKKM>(*win, 0, [&](TEnterKKM &dialog) {
        dialog.NumberEdit()->setPlainText(QString());
        QTest::mouseClick(dialog.Button(res::IdOk), Qt::LeftButton);
    });
    // The port outlives the emptied list: this run still starts on COM3, with no numbers and an
    // empty bar.
    NextRun();
    EXPECT_EQ(log.front(), "Start 3");
    EXPECT_TRUE(exchange->Registers().Numbers().empty());
    EXPECT_EQ(BarText(), QString());
}

// The first two lines of the file are valid, yet the bad third one voids them too: the run starts
// on 2 rather than 3, and no "Add 1001" follows the delete.
TEST_F(KeptRunTest, ABadFileMeansCom2AndNoRegistersAndIsSaidOnce) {
    const std::string path = KeptRegistersFileName();
    PutFile(path, "port=3\nnumber=1001\nnumber=oops\n");
    win->SetupWindow();
    std::vector<std::string> start = {"Start 2"};
    start.insert(start.end(), kProbes.begin(), kProbes.end());
    start.push_back("Delete 4294967295");
    EXPECT_EQ(log, start);
    EXPECT_TRUE(exchange->Registers().Numbers().empty()) << "nothing of a bad file is taken";
    EXPECT_EQ(BarText().toStdString(),
              "Файл " + path + " испорчен: номера ККМ не восстановлены, выбран порт COM2");
    EXPECT_TRUE(boxes.boxes.empty()) << "said in the bar, not in a box";
    // The file stays for the operator to look at until something new is kept.
    EXPECT_EQ(FileText(path), "port=3\nnumber=1001\nnumber=oops\n");
    // Choosing the port already in use is enough to replace the bad file; with no registers in the
    // list, the port line is all that is written.
    win->FindCommand(res::CmCom2Id)->trigger();
    EXPECT_EQ(FileText(path), "port=2\n");
}

}  // namespace
