// What each register holds, as far as the PC knows it: the image of its base.
//
// One file per register in the catalogue folder, named by its factory number. For every item
// number 0 to 1000 it holds the goods block and the name the register last took from the PC, or
// last sent it, or nothing known. Each item is a record of its own with a checksum: an update
// rewrites one record in place, and a record torn by a crash reads as unknown, which only means
// the item is sent again. A whole new image (after a receive) is written beside the file and
// renamed over it. A missing or foreign file is an image with nothing known.
//
// An image also names the catalogue folder that made it, by the folder's identity (FolderId):
// an image this folder did not make (copied from another folder, or written by an older version
// that named no folder) says nothing of what the register holds, and reads as nothing known.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/file_io.h"

constexpr int ImageItemCount = 1001;   // item numbers 0 to 1000
constexpr size_t ImagePartSize = 24;   // a name, or a goods block, as the link carries them
constexpr uint8_t ImageNoItem = 0xFF;  // both parts filled with it: the register holds nothing

struct ImageItem {
    bool known = false;
    uint8_t name[ImagePartSize] = {};   // Windows-1251, as the link hands names to the PC
    uint8_t goods[ImagePartSize] = {};  // the link's goods block, numbers little-endian

    // Known, and the register holds nothing at this number.
    bool Empty() const;
    static ImageItem Nothing();  // known to be empty
    static ImageItem Of(const uint8_t *name, const uint8_t *goods);
};

using ImageItems = std::array<ImageItem, ImageItemCount>;

// The identity of a catalogue folder: random bytes made once, by the first image written there,
// and kept in the folder as "tavrelok.id" (their 32 hex digits and a line end). It goes with the
// folder when the whole folder is copied or moved, so a PC that takes the shop's folder over
// keeps what it knew of each register; a folder made anew gets an identity of its own.
constexpr size_t FolderIdSize = 16;
struct FolderId {
    std::array<uint8_t, FolderIdSize> bytes{};
    bool operator==(const FolderId &) const = default;
};

// "<folder>/tavrelok.id".
std::string FolderIdName(const std::string &folder);
// The file's text for an identity, and back: exactly 32 lowercase hex digits and "\n"; false for
// anything else.
std::string FolderIdText(const FolderId &id);
bool ParseFolderId(const char *text, size_t size, FolderId &id);
// The folder's identity; false when it has none, or none readable (a damaged file, a link).
bool ReadFolderId(const std::string &folder, FolderId &id);
// The folder's identity, made and kept (written beside, flushed, renamed) when it has none
// readable. False when none can be kept.
bool KeepFolderId(const std::string &folder, FolderId &id);

// The bytes of the image file of register `number` made by `folder`, and back. Decoding gives
// false, and every item unknown, when the bytes are not such a file; a record that is torn or out
// of its place is unknown alone.
std::vector<uint8_t> EncodeRegisterImage(uint32_t number, const FolderId &folder,
                                         const ImageItems &items);
bool DecodeRegisterImage(const uint8_t *bytes, size_t size, uint32_t number, const FolderId &folder,
                         ImageItems &items);

// "<folder>/kkm-<number>.img".
std::string RegisterImageName(const std::string &folder, uint32_t number);

// Reads the image of register `number`; all unknown when there is none, none readable, or none
// that this folder made.
ImageItems ReadRegisterImage(const std::string &folder, uint32_t number);

// Replaces the whole image, as this folder's (its identity is made when it has none): written
// beside, flushed, renamed over, the folder flushed. False when any step failed; the image on
// file is then as it was.
bool ReplaceRegisterImage(const std::string &folder, uint32_t number, const ImageItems &items);

// The image of one register opened for item-by-item updates during a load.
class RegisterImage {
  public:
    RegisterImage() = default;
    ~RegisterImage();
    RegisterImage(const RegisterImage &) = delete;
    RegisterImage &operator=(const RegisterImage &) = delete;

    // Reads the image and keeps its file open for updates; a register without one that this
    // folder made gets one with nothing known. False when the file cannot be made or written.
    bool Open(const std::string &folder, uint32_t number);
    // Flushes what was kept and closes the file. False when the flush failed.
    bool Close();
    bool IsOpen() const { return file_.IsOpen(); }

    const ImageItems &Items() const { return items_; }

    // The item is about to change in the register: unknown on the disk before this returns.
    bool Forget(int item);
    // The register took `entry`; on the disk by the next Forget or Close.
    bool Keep(int item, const ImageItem &entry);

  private:
    bool Write(int item, const ImageItem &entry);

    StoreFile file_;
    ImageItems items_{};
};
