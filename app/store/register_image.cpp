#include "store/register_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <vector>

#include "store/file_io.h"

namespace {

// The file: a header, then one record per item number. An image of an older version began with
// "TVKKMIMG" and a 16-byte header without the folder: it is not this folder's.
constexpr char kMagic[8] = {'T', 'V', 'K', 'K', 'M', 'I', 'M', '2'};
constexpr size_t kHeaderSize = 32;  // magic, factory number, item count, the folder's identity
constexpr size_t kFolderAt = 16;
// state (1 known), 0, item number (16-bit), name, goods block, checksum of what comes before
constexpr size_t kRecordSize = 4 + 2 * ImagePartSize + 4;
constexpr size_t kChecked = kRecordSize - 4;
constexpr size_t kFileSize = kHeaderSize + kRecordSize * ImageItemCount;
constexpr uint8_t kKnown = 1;

void Put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// CRC-32 (the reflected polynomial of zlib), bit by bit: a record is 52 bytes.
uint32_t Checksum(const uint8_t *bytes, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Header(uint32_t number, const FolderId &folder, uint8_t (&out)[kHeaderSize]) {
    std::memcpy(out, kMagic, sizeof kMagic);
    Put32(out + 8, number);
    Put32(out + 12, ImageItemCount);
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
    Put16(out + 2, static_cast<uint32_t>(item));
    Put32(out + kChecked, Checksum(out, kChecked));
}

ImageItem DecodeRecord(int item, const uint8_t *in) {
    ImageItem entry;
    const bool whole = Get32(in + kChecked) == Checksum(in, kChecked);
    const bool here =
        in[2] == static_cast<uint8_t>(item) && in[3] == static_cast<uint8_t>(item >> 8);
    if (!whole || !here || in[0] != kKnown) return entry;
    entry.known = true;
    std::memcpy(entry.name, in + 4, ImagePartSize);
    std::memcpy(entry.goods, in + 4 + ImagePartSize, ImagePartSize);
    return entry;
}

bool ReadAllAt(int fd, uint8_t *bytes, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t r = pread(fd, bytes, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        bytes += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

// The items of an open image file; false when it is not the image of `number` made by `folder`.
bool ReadItems(int fd, uint32_t number, const FolderId &folder, ImageItems &items) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kFileSize))
        return false;
    std::vector<uint8_t> bytes(kFileSize);
    if (!ReadAllAt(fd, bytes.data(), kFileSize, 0)) return false;
    return DecodeRegisterImage(bytes.data(), bytes.size(), number, folder, items);
}

// Written beside, flushed, renamed over `path`, the folder flushed; false, and `path` as it was,
// when a step failed.
bool ReplaceFile(const std::string &folder, const std::string &path, const uint8_t *bytes,
                 size_t n) {
    const std::string staged = path + ".new";
    unlink(staged.c_str());
    const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAllAt(fd, 0, bytes, n);
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(staged.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(staged.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

off_t RecordAt(int item) {
    return static_cast<off_t>(kHeaderSize + kRecordSize * static_cast<size_t>(item));
}

bool InRange(int item) {
    return item >= 0 && item < ImageItemCount;
}

}  // namespace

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
    const int fd = open(FolderIdName(folder).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    char text[kFolderIdTextSize];
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    st.st_size == static_cast<off_t>(sizeof text) &&
                    ReadAllAt(fd, reinterpret_cast<uint8_t *>(text), sizeof text, 0) &&
                    ParseFolderId(text, sizeof text, id);
    close(fd);
    return ok;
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
    if (!ReplaceFile(folder, FolderIdName(folder), reinterpret_cast<const uint8_t *>(text.data()),
                     text.size()))
        return false;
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
    const int fd = open(RegisterImageName(folder, number).c_str(),
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return items;
    if (!ReadItems(fd, number, id, items)) items = ImageItems{};
    close(fd);
    return items;
}

bool ReplaceRegisterImage(const std::string &folder, uint32_t number, const ImageItems &items) {
    FolderId id;
    if (!KeepFolderId(folder, id)) return false;
    const std::vector<uint8_t> bytes = EncodeRegisterImage(number, id, items);
    return ReplaceFile(folder, RegisterImageName(folder, number), bytes.data(), bytes.size());
}

RegisterImage::~RegisterImage() {
    Close();
}

bool RegisterImage::Open(const std::string &folder, uint32_t number) {
    Close();
    FolderId id;
    if (!KeepFolderId(folder, id)) return false;
    const std::string path = RegisterImageName(folder, number);
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !ReadItems(fd, number, id, items_)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        // None yet, or none that is this register's from this folder: begin one with nothing
        // known.
        items_ = ImageItems{};
        if (!ReplaceRegisterImage(folder, number, items_)) return false;
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
    }
    fd_ = fd;
    return true;
}

bool RegisterImage::Close() {
    if (fd_ < 0) return true;
    const bool flushed = fdatasync(fd_) == 0;
    close(fd_);
    fd_ = -1;
    return flushed;
}

bool RegisterImage::Write(int item, const ImageItem &entry) {
    if (fd_ < 0 || !InRange(item)) return false;
    uint8_t record[kRecordSize];
    EncodeRecord(item, entry, record);
    if (!WriteAllAt(fd_, RecordAt(item), record, kRecordSize)) return false;
    items_[static_cast<size_t>(item)] = entry;
    return true;
}

bool RegisterImage::Forget(int item) {
    if (fd_ < 0 || !InRange(item)) return false;
    // An item not known is unknown on the disk too: nothing to write.
    if (!items_[static_cast<size_t>(item)].known) return true;
    // Flushed before the item goes out: an image that claims what the register may no longer
    // hold would keep a change from ever being sent.
    return Write(item, ImageItem{}) && fdatasync(fd_) == 0;
}

bool RegisterImage::Keep(int item, const ImageItem &entry) {
    return Write(item, entry);
}
