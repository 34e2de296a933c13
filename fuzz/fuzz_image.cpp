// Fuzzes the reader of a register's image with arbitrary file contents: the image decoded from
// bytes, the same bytes read through the files of a catalogue folder and opened for a send, and
// the folder's identity file. An image is whatever a disk, a copy or an older version left, so
// no content may make the reader read outside its bytes, or trust an image that another folder
// or another register made.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "store/register_image.h"

namespace {

using fuzz_support::Require;

constexpr uint32_t kNumber = 1001;

// The identity of the folder the fuzzer reads in; the seed images name it.
FolderId ThisFolder() {
    FolderId id;
    const char *bytes = "tavrelok-fuzzing";
    std::memcpy(id.bytes.data(), bytes, FolderIdSize);
    return id;
}

std::string g_folder;  // the folder with ThisFolder() as its identity
std::string g_other;   // a folder whose identity file is the input

bool Same(const ImageItem &a, const ImageItem &b) {
    return a.known == b.known && std::memcmp(a.name, b.name, ImagePartSize) == 0 &&
           std::memcmp(a.goods, b.goods, ImagePartSize) == 0;
}

bool SameItems(const ImageItems &a, const ImageItems &b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i])) return false;
    return true;
}

bool NothingKnown(const ImageItems &items) {
    for (const ImageItem &i : items)
        if (i.known) return false;
    return true;
}

void WriteFile(const std::string &path, const uint8_t *data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    Require(out.good());
}

std::string MakeFolder(const char *pattern) {
    std::string dir = pattern;
    Require(mkdtemp(dir.data()) != nullptr);
    return dir;
}

void RemoveFolder(const std::string &dir) {
    for (const char *name : {"/tavrelok.id", "/tavrelok.id.new"}) std::remove((dir + name).c_str());
    const std::string image = RegisterImageName(dir, kNumber);
    std::remove(image.c_str());
    std::remove((image + ".new").c_str());
    rmdir(dir.c_str());
}

// The identity file: what parses is exactly what the store writes, and the file reads the same.
void CheckFolderId(const uint8_t *data, size_t size) {
    FolderId parsed;
    const bool ok = ParseFolderId(reinterpret_cast<const char *>(data), size, parsed);
    if (ok) {
        const std::string text = FolderIdText(parsed);
        Require(text.size() == size && std::memcmp(text.data(), data, size) == 0);
    }
    WriteFile(FolderIdName(g_other), data, size);
    FolderId read;
    Require(ReadFolderId(g_other, read) == ok);
    if (ok) Require(read == parsed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_folder = MakeFolder("/tmp/fuzz_image_XXXXXX");
    g_other = MakeFolder("/tmp/fuzz_image_id_XXXXXX");
    const std::string id = FolderIdText(ThisFolder());
    WriteFile(FolderIdName(g_folder), reinterpret_cast<const uint8_t *>(id.data()), id.size());
    std::atexit([] {
        RemoveFolder(g_folder);
        RemoveFolder(g_other);
    });
    return 0;
}

// Input: the bytes of an image file of register 1001 (or of an identity file).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckFolderId(data, size);

    const uint32_t number = kNumber;
    const FolderId folder = ThisFolder();

    ImageItems items;
    const bool image = DecodeRegisterImage(data, size, number, folder, items);
    if (!image) Require(NothingKnown(items));
    if (image) {
        // Written again, it reads the same; and it is never another folder's or register's.
        const std::vector<uint8_t> again = EncodeRegisterImage(number, folder, items);
        Require(again.size() == size);
        ImageItems reread;
        Require(DecodeRegisterImage(again.data(), again.size(), number, folder, reread));
        Require(SameItems(items, reread));
        FolderId other = folder;
        other.bytes[static_cast<size_t>(data[size - 1]) % FolderIdSize] ^= 0x01;
        ImageItems foreign;
        Require(!DecodeRegisterImage(data, size, number, other, foreign));
        Require(NothingKnown(foreign));
        Require(!DecodeRegisterImage(data, size, number + 1, folder, foreign));
    }

    // The same bytes as the folder's file: read, then opened for a send and one item kept.
    const std::string path = RegisterImageName(g_folder, number);
    WriteFile(path, data, size);
    Require(SameItems(ReadRegisterImage(g_folder, number), items));
    {
        RegisterImage open;
        Require(open.Open(g_folder, number));
        Require(SameItems(open.Items(), items));
        const int item = size > 0 ? data[0] % ImageItemCount : 0;
        Require(open.Forget(item));
        Require(open.Keep(item, ImageItem::Nothing()));
        Require(open.Close());
    }
    const ImageItems kept = ReadRegisterImage(g_folder, number);
    const int item = size > 0 ? data[0] % ImageItemCount : 0;
    for (int i = 0; i < ImageItemCount; ++i) {
        const ImageItem &k = kept[static_cast<size_t>(i)];
        Require(i == item ? k.Empty() : Same(k, items[static_cast<size_t>(i)]));
    }
    return 0;
}
