// The goods file: a headerless sequence of 55-byte records beside the program.
//
// Every operation opens the file, does its work and closes it again; nothing stays open between
// messages. A record is named by the byte position of its first byte. A failed read makes its
// caller fall back (create the file, leave fields empty, answer "not found"); a failed write
// reaches its caller, which tells the operator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// The program's own path as given to the program entry; the goods file lies in its directory.
// Held by reference: the pointed-to text must outlive the run. Null means the current directory.
extern const char *programPath;

constexpr size_t GoodsRecordSize = 55;
constexpr size_t GoodsNameSize = 25;  // 24 characters and a terminating zero
constexpr size_t GoodsNameChars = 24;
constexpr size_t GoodsBarcodeSize = 14;  // 13 characters and a terminating zero
constexpr size_t GoodsBarcodeChars = 13;

// A position that names no record: a record not yet in the file, or no row to select.
constexpr int32_t NoGoodsPosition = -1;

// Byte offsets of the fields in the file; integers are little-endian.
namespace goods_offset {
constexpr size_t Code = 0;
constexpr size_t Name = 2;
constexpr size_t Quantity = 27;
constexpr size_t Price = 31;
constexpr size_t Section = 35;
constexpr size_t Group = 37;
constexpr size_t Barcode = 39;
constexpr size_t PieceGoods = 53;
}  // namespace goods_offset

// One record, in memory. Names and barcodes are Windows-1251 bytes, zero-padded.
struct GoodsRecord {
    int16_t code = 0;
    char name[GoodsNameSize] = {};
    uint32_t quantity = 0;  // a count for piece goods, else thousandths of the unit
    uint32_t price = 0;
    int16_t section = 0;
    int16_t group = 0;
    char barcode[GoodsBarcodeSize] = {};
    uint16_t pieceGoods = 0;  // 1: quantity is a count
};

void EncodeGoodsRecord(const GoodsRecord &record, uint8_t (&bytes)[GoodsRecordSize]);
GoodsRecord DecodeGoodsRecord(const uint8_t (&bytes)[GoodsRecordSize]);

// The name as text: at most 24 bytes, whatever the file holds in byte 25.
std::string GoodsName(const GoodsRecord &record);
// The barcode as text: at most 13 bytes.
std::string GoodsBarcode(const GoodsRecord &record);

struct GoodsFileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using GoodsFile = std::unique_ptr<std::FILE, GoodsFileCloser>;

// The directory of programPath (up to and including its last '\' or '/') and "tavrelok.dat".
std::string GoodsFileBesideProgram();
// The goods file of this program: beside it, or in the user's data folder where the system has
// one and the program's folder takes no catalogue (store/goods_place.h). Chosen once for a
// programPath; the user's folder is made when it is chosen.
std::string GoodsFileName();

// Opens the goods file in a stdio mode ("rb", "wb", "r+b", "a+b"); null when it does not open.
// Only a regular file is a goods file: for anything else (a FIFO, a device, a directory, a link
// to one) the result is null with errno EINVAL, and nothing is read, created or emptied.
GoodsFile OpenGoodsFile(const char *mode);
GoodsFile OpenGoodsFileAt(const std::string &path, const char *mode);

// Reads the next record; false on a short read (the end of the whole records).
bool ReadGoodsRecord(std::FILE *file, GoodsRecord &record);

// Reads the record at a position; false when it is not all there.
bool ReadGoodsRecordAt(std::FILE *file, int32_t position, GoodsRecord &record);

// Opens the goods file ("rb"), reads the record at a position and closes it again; false when
// the file does not open or the record is not all there.
bool ReadGoodsRecordAt(int32_t position, GoodsRecord &record);

enum class GoodsWriteResult {
    Written,
    DuplicateCode,  // another record has the code; nothing written
    FileFailure,    // the file did not open for update, or the write did not complete
    Torn,           // the write did not complete, nor could it be undone: the record is damaged
};

// The entry dialog's write, with the rule that keeps item codes unique. At `position` the
// record there is changed, and a record at that position may keep its code; for
// NoGoodsPosition the record is new and goes after the last whole record (an incomplete tail
// is overwritten, so it starts on a record boundary where every reader finds it). Any other
// negative position is a FileFailure. The file is opened ("r+b"), scanned for a record with the
// same code at another position, written, flushed to the disk and closed before this returns. On
// Written, *written (when given) receives the record's position. A write that fails part-way is
// undone to the record boundary (a changed record gets its old bytes back) and reported as a
// FileFailure; when even the undo fails, as Torn.
GoodsWriteResult StoreGoodsRecord(const GoodsRecord &record, int32_t position,
                                  int32_t *written = nullptr);

// Sequential scan from position 0: visit(record, position) for each whole record until visit
// returns false or a read comes up short; the bytes of an incomplete tail are never a record.
// Returns the position after the last record read, which is where a new record belongs; when
// visit stops the scan, the file stands there. Reads about 64 KiB of whole records at a time.
int32_t ScanGoodsFile(std::FILE *file,
                      const std::function<bool(const GoodsRecord &, int32_t)> &visit);

// Creates the file empty, or empties it ("wb"). False when it cannot be opened.
bool CreateGoodsFile();

// Reads the goods file for a reload of the goods list: reserve(n) once with the number of whole
// records it holds, then visit(record, position) for each as ScanGoodsFile does. A goods file
// that does not exist yet is created empty (the first start). False when it could be neither
// read nor created.
bool ReadGoodsFile(const std::function<void(size_t records)> &reserve,
                   const std::function<bool(const GoodsRecord &, int32_t)> &visit);

// The lookups scan as ScanGoodsFile does, but decode only the record that matches.
// The first record in file order whose code, as a signed 16-bit number, equals code.
bool FindGoodsByCode(int32_t code, GoodsRecord &record, int32_t *position = nullptr);

// The first record in file order whose barcode equals the key (at most 13 bytes, ends at the
// first zero), without regard to letter case.
bool FindGoodsByBarcode(const char *key, GoodsRecord &record, int32_t *position = nullptr);

// True when `path` names a regular file (or a link to one), or nothing at all yet (a file that
// may be created); false for a device, a FIFO, a directory, a link to one, or a dangling link.
bool IsGoodsFilePath(const std::string &path);
