#include "store/register_image.h"

#include <kkm_bytes.h>

#include <QRandomGenerator>
#include <cstring>
#include <vector>

#include "kkm_journal.h"
#include "store/file_io.h"

namespace {

// The file: a header, then one record per item number. An image of an older version began with
// "TVKKMIMG" and a 16-byte header without the folder: it is not this folder's.
constexpr char kMagic[8] = {'T', 'V', 'K', 'K', 'M', 'I', 'M', '2'};
constexpr size_t kHeaderSize = 32;  // magic, factory number, item count, the folder's identity
constexpr size_t kFolderAt = 16;
// state (1 known), 0, item number (16-bit), name, goods block, checksum of what comes before
constexpr size_t kRecordSize = 4 + 2 * ImagePartSize + 4;
// The checksum covers all of the record in front of it: 4 + 2 * 24 = 52 of its 56 bytes.
constexpr size_t kChecked = kRecordSize - 4;
// 16 + 56 * 1001 = 56072 bytes. ReadItems refuses any other size, so a change to the layout or to
// the item count makes existing files read as foreign.
constexpr size_t kFileSize = kHeaderSize + kRecordSize * ImageItemCount;
constexpr uint8_t kKnown = 1;

using kkm::Load32LE;
using kkm::Store16LE;
using kkm::Store32LE;

// CRC-32 (the reflected polynomial of zlib), as the report journal checks its records.
uint32_t Checksum(const uint8_t *bytes, size_t n) {
    return kkmjournal::Crc32(bytes, n);
}

void Header(uint32_t number, const FolderId &folder, uint8_t (&out)[kHeaderSize]) {
    std::memcpy(out, kMagic, sizeof kMagic);
    Store32LE(out + 8, number);
    Store32LE(out + 12, ImageItemCount);
    std::memcpy(out + kFolderAt, folder.bytes.data(), FolderIdSize);
}

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr size_t kFolderIdTextSize = 2 * FolderIdSize + 1;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void EncodeRecord(int item, const ImageItem &entry, uint8_t (&out)[kRecordSize]) {
    std::memset(out, 0, sizeof out);
    if (entry.known) {
        out[0] = kKnown;
        std::memcpy(out + 4, entry.name, ImagePartSize);
        std::memcpy(out + 4 + ImagePartSize, entry.goods, ImagePartSize);
    }
    Store16LE(out + 2, static_cast<uint16_t>(item));
    Store32LE(out + kChecked, Checksum(out, kChecked));
}

ImageItem DecodeRecord(int item, const uint8_t *in) {
    ImageItem entry;
    const bool whole = Load32LE(in + kChecked) == Checksum(in, kChecked);
    const bool here =
        in[2] == static_cast<uint8_t>(item) && in[3] == static_cast<uint8_t>(item >> 8);
    if (!whole || !here || in[0] != kKnown) return entry;
    entry.known = true;
    std::memcpy(entry.name, in + 4, ImagePartSize);
    std::memcpy(entry.goods, in + 4 + ImagePartSize, ImagePartSize);
    return entry;
}

// The items of an open image file; false when it is not the image of `number` made by `folder`.
bool ReadItems(const StoreFile &file, uint32_t number, const FolderId &folder, ImageItems &items) {
    int64_t size = 0;
    if (!file.Size(&size).Ok() || size != static_cast<int64_t>(kFileSize)) return false;
    std::vector<uint8_t> bytes(kFileSize);
    if (!file.ReadAllAt(0, bytes.data(), kFileSize).Ok()) return false;
    return DecodeRegisterImage(bytes.data(), bytes.size(), number, folder, items);
}

int64_t RecordAt(int item) {
    return static_cast<int64_t>(kHeaderSize + kRecordSize * static_cast<size_t>(item));
}

bool InRange(int item) {
    return item >= 0 && item < ImageItemCount;
}

}  // namespace

// An unknown item is not empty: false here may also mean that nothing is known. The first goods
// byte is enough to decide, as Of turns every such block into Nothing.
bool ImageItem::Empty() const {
    return known && goods[0] == ImageNoItem;
}

ImageItem ImageItem::Nothing() {
    ImageItem entry;
    entry.known = true;
    std::memset(entry.name, ImageNoItem, ImagePartSize);
    std::memset(entry.goods, ImageNoItem, ImagePartSize);
    return entry;
}

ImageItem ImageItem::Of(const uint8_t *name, const uint8_t *goods) {
    // An item without a barcode block is nothing, whatever its name field holds.
    if (goods[0] == ImageNoItem) return Nothing();
    ImageItem entry;
    entry.known = true;
    std::memcpy(entry.name, name, ImagePartSize);
    std::memcpy(entry.goods, goods, ImagePartSize);
    return entry;
}

std::string RegisterImageName(const std::string &folder, uint32_t number) {
    return folder + "/kkm-" + std::to_string(number) + ".img";
}

std::string FolderIdName(const std::string &folder) {
    return folder + "/tavrelok.id";
}

std::string FolderIdText(const FolderId &id) {
    std::string text;
    for (uint8_t b : id.bytes) {
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0x0F];
    }
    return text + "\n";
}

bool ParseFolderId(const char *text, size_t size, FolderId &id) {
    if (text == nullptr || size != kFolderIdTextSize || text[size - 1] != '\n') return false;
    FolderId parsed;
    for (size_t i = 0; i < FolderIdSize; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        parsed.bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    id = parsed;
    return true;
}

bool ReadFolderId(const std::string &folder, FolderId &id) {
    // Not through a link: a link would lend this folder another folder's identity.
    std::string text;
    return ReadWholeFile(FolderIdName(folder), kFolderIdTextSize, &text, false).Ok() &&
           ParseFolderId(text.data(), text.size(), id);
}

bool KeepFolderId(const std::string &folder, FolderId &id) {
    if (ReadFolderId(folder, id)) return true;
    // None, or a damaged one: a new identity only makes every image here unknown, so that the
    // next changes send sends everything.
    FolderId made;
    std::array<uint32_t, FolderIdSize / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    for (size_t i = 0; i < FolderIdSize; ++i)
        made.bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    const std::string text = FolderIdText(made);
    if (!ReplaceFile(FolderIdName(folder), text.data(), text.size()).Ok()) return false;
    id = made;
    return true;
}

std::vector<uint8_t> EncodeRegisterImage(uint32_t number, const FolderId &folder,
                                         const ImageItems &items) {
    std::vector<uint8_t> bytes(kFileSize);
    uint8_t header[kHeaderSize];
    Header(number, folder, header);
    std::memcpy(bytes.data(), header, kHeaderSize);
    for (int i = 0; i < ImageItemCount; ++i) {
        uint8_t record[kRecordSize];
        EncodeRecord(i, items[static_cast<size_t>(i)], record);
        std::memcpy(bytes.data() + kHeaderSize + kRecordSize * static_cast<size_t>(i), record,
                    kRecordSize);
    }
    return bytes;
}

bool DecodeRegisterImage(const uint8_t *bytes, size_t size, uint32_t number, const FolderId &folder,
                         ImageItems &items) {
    items = ImageItems{};
    if (bytes == nullptr || size != kFileSize) return false;
    uint8_t header[kHeaderSize];
    Header(number, folder, header);
    if (std::memcmp(bytes, header, kHeaderSize) != 0) return false;
    for (int i = 0; i < ImageItemCount; ++i)
        items[static_cast<size_t>(i)] =
            DecodeRecord(i, bytes + kHeaderSize + kRecordSize * static_cast<size_t>(i));
    return true;
}

ImageItems ReadRegisterImage(const std::string &folder, uint32_t number) {
    ImageItems items{};
    FolderId id;
    // A folder without an identity has made no image yet.
    if (!ReadFolderId(folder, id)) return items;
    StoreFile file;
    if (!OpenRegular(RegisterImageName(folder, number), OpenFor::Read, true, &file).Ok())
        return items;
    if (!ReadItems(file, number, id, items)) items = ImageItems{};
    return items;
}

bool ReplaceRegisterImage(const std::string &folder, uint32_t number, const ImageItems &items) {
    FolderId id;
    if (!KeepFolderId(folder, id)) return false;
    const std::vector<uint8_t> bytes = EncodeRegisterImage(number, id, items);
    return ReplaceFile(RegisterImageName(folder, number), bytes.data(), bytes.size()).Ok();
}

RegisterImage::~RegisterImage() {
    Close();
}

bool RegisterImage::Open(const std::string &folder, uint32_t number) {
    Close();
    FolderId id;
    if (!KeepFolderId(folder, id)) return false;
    const std::string path = RegisterImageName(folder, number);
    StoreFile file;
    if (OpenRegular(path, OpenFor::Update, true, &file).Ok() &&
        !ReadItems(file, number, id, items_))
        file.Close();
    if (!file.IsOpen()) {
        // None yet, or none that is this register's from this folder: begin one with nothing
        // known.
        items_ = ImageItems{};
        if (!ReplaceRegisterImage(folder, number, items_)) return false;
        if (!OpenRegular(path, OpenFor::Update, true, &file).Ok()) return false;
    }
    file_ = std::move(file);
    return true;
}

bool RegisterImage::Close() {
    if (!file_.IsOpen()) return true;
    return file_.SyncAndClose().Ok();
}

bool RegisterImage::Write(int item, const ImageItem &entry) {
    if (!file_.IsOpen() || !InRange(item)) return false;
    uint8_t record[kRecordSize];
    EncodeRecord(item, entry, record);
    if (!file_.WriteAt(RecordAt(item), record, kRecordSize).Ok()) return false;
    items_[static_cast<size_t>(item)] = entry;
    return true;
}

bool RegisterImage::Forget(int item) {
    if (!file_.IsOpen() || !InRange(item)) return false;
    // An item not known is unknown on the disk too: nothing to write.
    if (!items_[static_cast<size_t>(item)].known) return true;
    // Flushed before the item goes out: an image that claims what the register may no longer
    // hold would keep a change from ever being sent.
    return Write(item, ImageItem{}) && file_.Sync().Ok();
}

// Nothing is flushed here. If a crash loses this write, the record on disk is still the unknown
// one that Forget flushed, and the item is only sent again.
bool RegisterImage::Keep(int item, const ImageItem &entry) {
    return Write(item, entry);
}
