// The image of a register's base on file: nothing known without one, item-by-item updates that
// survive a reopen, torn or foreign records read as unknown, whole replacement.
#include "store/register_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Register number that goes into the file name. That it equals the count of items, 0 to 1000,
// plays no part in the tests.
constexpr uint32_t kNumber = 1001;

// Builds a known item from two zero-filled parts. The name is copied without a length check, so it
// must fit in ImagePartSize. The price goes into bytes 13 to 16 of the goods part, so items with
// different prices compare as different.
ImageItem Item(const char *name, uint32_t price) {
    uint8_t n[ImagePartSize] = {};
    uint8_t g[ImagePartSize] = {};
    std::memcpy(n, name, std::strlen(name));
    g[0] = '4';
    std::memcpy(g + 13, &price, sizeof price);
    return ImageItem::Of(n, g);
}

// Compares both parts in full, padding included, along with the known flag.
bool Same(const ImageItem &a, const ImageItem &b) {
    return a.known == b.known && std::memcmp(a.name, b.name, ImagePartSize) == 0 &&
           std::memcmp(a.goods, b.goods, ImagePartSize) == 0;
}

int KnownCount(const ImageItems &items) {
    int n = 0;
    for (const ImageItem &i : items) n += i.known ? 1 : 0;
    return n;
}

// Reads through the stream buffer, so whitespace and zero bytes come through unchanged. A file
// that can't be opened gives an empty vector.
std::vector<char> FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string &path, const std::vector<char> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class RegisterImageFile : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    // Members are initialised in order of declaration: the folder needs dir, and path needs the
    // folder, so they must not be rearranged.
    std::string folder = dir.path().toStdString();
    std::string path = RegisterImageName(folder, kNumber);
};

TEST_F(RegisterImageFile, IsNamedByTheFactoryNumberAndKnowsNothingAtFirst) {
    EXPECT_EQ(path, folder + "/kkm-1001.img");
    // Reading with no file is not an error; it gives nothing known. Open is what creates the file,
    // as the last check shows.
    EXPECT_EQ(KnownCount(ReadRegisterImage(folder, kNumber)), 0);
    RegisterImage image;
    ASSERT_TRUE(image.Open(folder, kNumber));
    EXPECT_EQ(KnownCount(image.Items()), 0);
    EXPECT_TRUE(image.Close());
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

TEST_F(RegisterImageFile, ItemUpdatesSurviveAReopen) {
    {
        RegisterImage image;
        ASSERT_TRUE(image.Open(folder, kNumber));
        ASSERT_TRUE(image.Forget(7));
        ASSERT_TRUE(image.Keep(7, Item("Bread", 2500)));
        // An item known to be empty is not the same as an unknown one: it counts as known, which
        // is why 2 are expected below, items 7 and 1000.
        ASSERT_TRUE(image.Keep(1000, ImageItem::Nothing()));
        ASSERT_TRUE(image.Keep(0, Item("Milk", 6990)));
        ASSERT_TRUE(image.Forget(0));  // going out again: unknown until taken
        // Out of the range of item numbers.
        EXPECT_FALSE(image.Keep(1001, Item("X", 1)));
        EXPECT_FALSE(image.Forget(-1));
    }  // closed by the destructor
    const ImageItems items = ReadRegisterImage(folder, kNumber);
    EXPECT_EQ(KnownCount(items), 2);
    EXPECT_TRUE(Same(items[7], Item("Bread", 2500)));
    EXPECT_TRUE(items[1000].Empty());
    EXPECT_FALSE(items[0].known);
    // Another register has an image of its own.
    EXPECT_EQ(KnownCount(ReadRegisterImage(folder, 1002)), 0);
    RegisterImage again;
    ASSERT_TRUE(again.Open(folder, kNumber));
    EXPECT_TRUE(Same(again.Items()[7], Item("Bread", 2500)));
}

TEST_F(RegisterImageFile, TornOrForeignContentReadsAsUnknown) {
    ImageItems items{};
    // Prices run from 100 to 1100, so no two items are alike and a record read from the wrong
    // place would not compare equal.
    for (int i = 0; i < ImageItemCount; ++i) items[static_cast<size_t>(i)] = Item("Goods", 100 + i);
    ASSERT_TRUE(ReplaceRegisterImage(folder, kNumber, items));
    const std::vector<char> whole = FileBytes(path);
    constexpr size_t kHeader = 16, kRecord = 56;
    ASSERT_EQ(whole.size(), kHeader + kRecord * 1001);

    // A record half written by a crash: only that item is unknown.
    std::vector<char> torn = whole;
    // Item 5's record starts at 16 + 56 * 5 = 296, so bytes 316 to 345 are cleared, all inside
    // that record.
    std::memset(torn.data() + kHeader + kRecord * 5 + 20, 0, 30);
    WriteBytes(path, torn);
    ImageItems read = ReadRegisterImage(folder, kNumber);
    EXPECT_FALSE(read[5].known);
    EXPECT_EQ(KnownCount(read), 1000);
    EXPECT_TRUE(Same(read[6], items[6]));

    // A record copied to the wrong place, a file of another register, a file cut short.
    std::vector<char> moved = whole;
    // The copied record is intact in itself; its place alone is wrong. Item 9 can be rejected only
    // if a record is tied to its item number.
    std::memcpy(moved.data() + kHeader + kRecord * 9, whole.data() + kHeader + kRecord * 8,
                kRecord);
    WriteBytes(path, moved);
    read = ReadRegisterImage(folder, kNumber);
    EXPECT_FALSE(read[9].known);
    EXPECT_TRUE(read[8].known);
    WriteBytes(path, whole);
    // The name now says 1002 while the content was written for 1001, so the number inside the file
    // has to be checked too.
    ASSERT_EQ(rename(path.c_str(), RegisterImageName(folder, 1002).c_str()), 0);
    EXPECT_EQ(KnownCount(ReadRegisterImage(folder, 1002)), 0);
    // One missing byte makes the whole file unknown, not just its last item.
    WriteBytes(path, std::vector<char>(whole.begin(), whole.end() - 1));
    EXPECT_EQ(KnownCount(ReadRegisterImage(folder, kNumber)), 0);
    // Opened for a load, such a file is begun again with nothing known.
    RegisterImage image;
    ASSERT_TRUE(image.Open(folder, kNumber));
    EXPECT_EQ(KnownCount(image.Items()), 0);
    // The image is still open here, so the full 56072 bytes must be laid out on opening.
    EXPECT_EQ(FileBytes(path).size(), whole.size());
}

TEST_F(RegisterImageFile, ReplacementIsWholeAndLeavesNothingBeside) {
    RegisterImage open;
    ASSERT_TRUE(open.Open(folder, kNumber));
    ASSERT_TRUE(open.Keep(3, Item("Old", 1)));
    ASSERT_TRUE(open.Close());
    ImageItems items{};
    // Item 3 stays unknown in the new set, so its old value must disappear: replacement does not
    // merge.
    items[4] = Item("New", 2);
    ASSERT_TRUE(ReplaceRegisterImage(folder, kNumber, items));
    const ImageItems read = ReadRegisterImage(folder, kNumber);
    EXPECT_FALSE(read[3].known);
    EXPECT_TRUE(Same(read[4], items[4]));
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0);
}

TEST_F(RegisterImageFile, FolderThatCannotBeWrittenKeepsTheImageItHad) {
    // Permission bits don't hold root back, so the write would succeed and the test would prove
    // nothing.
    if (geteuid() == 0) GTEST_SKIP() << "root writes any folder";
    ImageItems items{};
    items[4] = Item("New", 2);
    ASSERT_TRUE(ReplaceRegisterImage(folder, kNumber, items));
    // Without write permission on the folder no file can be created or renamed in it, though the
    // image file itself stays writable. The replacement must fail without touching that file.
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    const bool replaced = ReplaceRegisterImage(folder, kNumber, ImageItems{});
    // Permissions are restored before the result is checked, so that the temporary folder can be
    // removed even if a check fails.
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(Same(ReadRegisterImage(folder, kNumber)[4], items[4]));
}

}  // namespace
