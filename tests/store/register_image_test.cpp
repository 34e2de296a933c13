// The image of a register's base on file: nothing known without one, item-by-item updates that
// survive a reopen, torn or foreign records read as unknown, whole replacement; the folder's
// identity, which makes an image from another folder (or an older version) read as unknown.
#include "store/register_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstring>
#include <filesystem>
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
    for (int i = 0; i < ImageItemCount; ++i) items[static_cast<size_t>(i)] = Item("Goods", 100 + i);
    ASSERT_TRUE(ReplaceRegisterImage(folder, kNumber, items));
    const std::vector<char> whole = FileBytes(path);
    constexpr size_t kHeader = 32, kRecord = 56;
    ASSERT_EQ(whole.size(), kHeader + kRecord * 1001);

    // A record half written by a crash: only that item is unknown.
    std::vector<char> torn = whole;
    std::memset(torn.data() + kHeader + kRecord * 5 + 20, 0, 30);
    WriteBytes(path, torn);
    ImageItems read = ReadRegisterImage(folder, kNumber);
    EXPECT_FALSE(read[5].known);
    EXPECT_EQ(KnownCount(read), 1000);
    EXPECT_TRUE(Same(read[6], items[6]));

    // A record copied to the wrong place, a file of another register, a file cut short.
    std::vector<char> moved = whole;
    std::memcpy(moved.data() + kHeader + kRecord * 9, whole.data() + kHeader + kRecord * 8,
                kRecord);
    WriteBytes(path, moved);
    read = ReadRegisterImage(folder, kNumber);
    EXPECT_FALSE(read[9].known);
    EXPECT_TRUE(read[8].known);
    WriteBytes(path, whole);
    ASSERT_EQ(rename(path.c_str(), RegisterImageName(folder, 1002).c_str()), 0);
    EXPECT_EQ(KnownCount(ReadRegisterImage(folder, 1002)), 0);
    WriteBytes(path, std::vector<char>(whole.begin(), whole.end() - 1));
    EXPECT_EQ(KnownCount(ReadRegisterImage(folder, kNumber)), 0);
    // Opened for a load, such a file is begun again with nothing known.
    RegisterImage image;
    ASSERT_TRUE(image.Open(folder, kNumber));
    EXPECT_EQ(KnownCount(image.Items()), 0);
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

// ---- Which folder made an image ----------------------------------------------------------------

TEST(FolderIdText, ReadsBackExactlyWhatIsWritten) {
    FolderId id;
    for (size_t i = 0; i < FolderIdSize; ++i) id.bytes[i] = static_cast<uint8_t>(0x10 * i + 0x0F);
    const std::string text = "0f1f2f3f4f5f6f7f8f9fafbfcfdfefff\n";
    EXPECT_EQ(FolderIdText(id), text);
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {text, true},
        {"0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFFF\n", false},  // not as written
        {text.substr(0, 32), false},                    // no line end
        {text.substr(0, 32) + "\r\n", false},
        {text.substr(1), false},  // a digit short
        {"0" + text, false},      // a digit too many
        {"0g" + text.substr(2), false},
        {std::string(32, ' ') + "\n", false},
        {"", false},
    };
    for (const Case &c : cases) {
        FolderId parsed;
        EXPECT_EQ(ParseFolderId(c.text.data(), c.text.size(), parsed), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(parsed, id);
        }
    }
}

std::string Slurp(const std::string &path) {
    const std::vector<char> bytes = FileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(RegisterImageFile, TheFolderKeepsOneIdentityMadeByItsFirstImage) {
    FolderId id;
    EXPECT_FALSE(ReadFolderId(folder, id));
    ReadRegisterImage(folder, kNumber);
    EXPECT_NE(access(FolderIdName(folder).c_str(), F_OK), 0) << "reading makes no identity";

    ImageItems items{};
    items[3] = Item("Tea", 120);
    ASSERT_TRUE(ReplaceRegisterImage(folder, kNumber, items));
    ASSERT_TRUE(ReadFolderId(folder, id));
    EXPECT_EQ(FolderIdName(folder), folder + "/tavrelok.id");
    EXPECT_EQ(Slurp(FolderIdName(folder)), FolderIdText(id));
    FolderId again;
    ASSERT_TRUE(KeepFolderId(folder, again));
    EXPECT_EQ(again, id);
    EXPECT_NE(access((FolderIdName(folder) + ".new").c_str(), F_OK), 0);

    // Another folder makes an identity of its own.
    QTemporaryDir other;
    FolderId otherId;
    ASSERT_TRUE(KeepFolderId(other.path().toStdString(), otherId));
    EXPECT_NE(otherId, id);
}

// An image copied from another folder says nothing of the register; the whole folder copied
// (a new PC taking the shop's folder over) keeps what it knew.
TEST_F(RegisterImageFile, AnImageCopiedFromAnotherFolderKnowsNothing) {
    ImageItems items{};
    items[3] = Item("Tea", 120);
    items[4] = ImageItem::Nothing();
    ASSERT_TRUE(ReplaceRegisterImage(folder, kNumber, items));

    namespace fs = std::filesystem;
    QTemporaryDir withOwn, withNone, whole;
    const std::string own = withOwn.path().toStdString();
    const std::string none = withNone.path().toStdString();
    const std::string copy = whole.path().toStdString() + "/catalogue";
    ASSERT_TRUE(ReplaceRegisterImage(own, 1002, ImageItems{}));  // its identity is made
    for (const std::string &to : {own, none}) {
        fs::copy_file(path, RegisterImageName(to, kNumber));
        EXPECT_EQ(KnownCount(ReadRegisterImage(to, kNumber)), 0) << to;
        // Opened for a send, it is begun again as this folder's, with nothing known.
        RegisterImage image;
        ASSERT_TRUE(image.Open(to, kNumber));
        EXPECT_EQ(KnownCount(image.Items()), 0);
        ASSERT_TRUE(image.Keep(5, Item("Salt", 9)));
        ASSERT_TRUE(image.Close());
        const ImageItems read = ReadRegisterImage(to, kNumber);
        EXPECT_EQ(KnownCount(read), 1) << to;
        EXPECT_TRUE(Same(read[5], Item("Salt", 9)));
    }
    fs::copy(folder, copy, fs::copy_options::recursive);
    const ImageItems kept = ReadRegisterImage(copy, kNumber);
    EXPECT_EQ(KnownCount(kept), 2);
    EXPECT_TRUE(Same(kept[3], items[3]));
    EXPECT_TRUE(kept[4].Empty());
}

// An image of the version before named no folder: it is begun again once, as this folder's.
TEST_F(RegisterImageFile, AnImageOfTheOlderVersionKnowsNothing) {
    ImageItems items{};
    for (int i = 0; i < ImageItemCount; ++i) items[static_cast<size_t>(i)] = Item("Goods", 100 + i);
    ASSERT_TRUE(ReplaceRegisterImage(folder, kNumber, items));
    const std::vector<char> now = FileBytes(path);
    // Its header: "TVKKMIMG", the factory number and the item count; the same records.
    std::vector<char> older = {'T', 'V', 'K', 'K', 'M', 'I', 'M', 'G'};
    for (uint32_t v : {kNumber, 1001u})
        for (int k = 0; k < 4; ++k) older.push_back(static_cast<char>(v >> (8 * k)));
    older.insert(older.end(), now.begin() + 32, now.end());
    WriteBytes(path, older);
    EXPECT_EQ(KnownCount(ReadRegisterImage(folder, kNumber)), 0);
    RegisterImage image;
    ASSERT_TRUE(image.Open(folder, kNumber));
    EXPECT_EQ(KnownCount(image.Items()), 0);
    ASSERT_TRUE(image.Keep(1, items[1]));
    ASSERT_TRUE(image.Close());
    EXPECT_EQ(FileBytes(path).size(), now.size());
    EXPECT_EQ(KnownCount(ReadRegisterImage(folder, kNumber)), 1);
}

TEST_F(RegisterImageFile, ADamagedOrBorrowedIdentityIsNotTrusted) {
    ImageItems items{};
    items[3] = Item("Tea", 120);
    ASSERT_TRUE(ReplaceRegisterImage(folder, kNumber, items));
    FolderId first;
    ASSERT_TRUE(ReadFolderId(folder, first));
    const std::string idFile = FolderIdName(folder);

    // Damaged: every image of the folder is unknown, and the next image makes a new identity.
    WriteBytes(idFile, {'x', 'y', '\n'});
    EXPECT_EQ(KnownCount(ReadRegisterImage(folder, kNumber)), 0);
    ASSERT_TRUE(ReplaceRegisterImage(folder, kNumber, items));
    FolderId second;
    ASSERT_TRUE(ReadFolderId(folder, second));
    EXPECT_NE(second, first);
    EXPECT_EQ(KnownCount(ReadRegisterImage(folder, kNumber)), 1);

    // A link to another folder's identity lends it nothing; making one replaces the link alone.
    QTemporaryDir borrower;
    const std::string other = borrower.path().toStdString();
    ASSERT_EQ(symlink(idFile.c_str(), FolderIdName(other).c_str()), 0);
    std::filesystem::copy_file(path, RegisterImageName(other, kNumber));
    FolderId lent;
    EXPECT_FALSE(ReadFolderId(other, lent));
    EXPECT_EQ(KnownCount(ReadRegisterImage(other, kNumber)), 0);
    ASSERT_TRUE(KeepFolderId(other, lent));
    EXPECT_NE(lent, second);
    struct stat st {};
    ASSERT_EQ(lstat(FolderIdName(other).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Slurp(idFile), FolderIdText(second));

    // A directory where the identity would be: no image can be written, and that is said.
    QTemporaryDir blocked;
    const std::string b = blocked.path().toStdString();
    ASSERT_EQ(mkdir(FolderIdName(b).c_str(), 0700), 0);
    EXPECT_FALSE(ReplaceRegisterImage(b, kNumber, items));
    RegisterImage image;
    EXPECT_FALSE(image.Open(b, kNumber));
}

}  // namespace
