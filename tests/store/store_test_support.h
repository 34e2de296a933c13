// The store's test fixtures, shared by every suite that keeps a goods file: records from text, the
// goods file in the test program's own directory as bytes, and disks that fill up or turn
// read-only. The store and GoogleTest only: no widgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/generations.h"
#include "store/goods_file.h"

namespace storetest {

// One record, with the name and barcode given in UTF-8 and stored in Windows-1251.
GoodsRecord Record(int16_t code, const char *name, uint32_t price, uint32_t quantity, bool piece,
                   int16_t section = 0, int16_t group = 0, const char *barcode = "");

// Replaces the goods file with these records followed by `tail` stray bytes.
void WriteGoods(const std::vector<GoodsRecord> &records, size_t tail = 0);
std::string ReadGoodsBytes();
std::vector<GoodsRecord> ReadGoods();  // the whole records
// Removes the goods file with its generations and any staged or swapped copy.
void RemoveGoods();
bool GoodsExists();
// The bytes of a file, "" when it cannot be read.
std::string ReadFileBytes(const std::string &path);
// The generations of the goods file, newest first: those of replaced catalogues, and what
// incomplete receives brought.
std::vector<Generation> WholeGenerations();
std::vector<Generation> IncompleteReceives();
// The newest generation of a replaced catalogue ("" and false when there is none).
std::string ReadPreviousGoodsBytes();
bool PreviousGoodsExists();
bool StagedGoodsExists();
std::string GoodsBytes(const std::vector<GoodsRecord> &records);

// The goods file's folder moved for the life of the object (programPath points into `folder`).
class ProgramIn {
  public:
    explicit ProgramIn(const std::string &folder);
    ~ProgramIn();
    ProgramIn(const ProgramIn &) = delete;
    ProgramIn &operator=(const ProgramIn &) = delete;

  private:
    const char *saved_;
    std::string path_;
};

// Writes to regular files beyond `bytes` fail (EFBIG, with SIGXFSZ ignored) for the life of the
// object: a disk that fills up at a known point, without a mount.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool Ok() const { return ok_; }

  private:
    bool ok_ = false;
    uint64_t savedCur_ = 0;
    void (*savedHandler_)(int) = nullptr;
};

// A tmpfs of `bytes` mounted on a fresh folder, unmounted with the object. Mounting needs the
// right to; Reason() says why it is not there.
class SmallDisk {
  public:
    // inodes: how many files and folders it can hold at most, its root included (0: no limit).
    explicit SmallDisk(size_t bytes, size_t inodes = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool Ok() const { return mounted_; }
    const std::string &Folder() const { return folder_; }
    const std::string &Reason() const { return reason_; }
    // Remounts it read-only: nothing in it can be written or created, not even by root.
    bool MakeReadOnly();

  private:
    std::string folder_;
    std::string reason_;
    bool mounted_ = false;
};

}  // namespace storetest
