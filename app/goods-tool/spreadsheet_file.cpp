#include "goods-tool/spreadsheet_file.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::string_view kLocalHeader = "PK\x03\x04";
constexpr std::string_view kCentralHeader = "PK\x01\x02";
constexpr std::string_view kDirectoryEnd = "PK\x05\x06";
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kDirectoryEndSize = 22;
constexpr size_t kMaxComment = 65535;
constexpr std::string_view kOdsType = "application/vnd.oasis.opendocument.spreadsheet";

// A little-endian field of `width` bytes at `at`; the caller has checked that it lies within.
uint32_t Le(std::string_view bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Whether the bytes [at, at + size) lie within.
bool Within(std::string_view bytes, size_t at, size_t size) {
    return at <= bytes.size() && size <= bytes.size() - at;
}

// OpenDocument puts an entry "mimetype", stored as it is, first in the archive.
bool OpenDocumentSpreadsheet(std::string_view bytes) {
    if (!Within(bytes, 0, kLocalHeaderSize)) return false;
    const uint32_t method = Le(bytes, 8, 2);
    const uint32_t size = Le(bytes, 18, 4);
    const size_t name = Le(bytes, 26, 2);
    const size_t extra = Le(bytes, 28, 2);
    if (method != 0 || !Within(bytes, kLocalHeaderSize, name) ||
        bytes.substr(kLocalHeaderSize, name) != "mimetype")
        return false;
    const size_t data = kLocalHeaderSize + name + extra;
    if (!Within(bytes, data, size)) return false;
    const std::string_view type = bytes.substr(data, size);
    // A template ("...spreadsheet-template") is a spreadsheet too.
    return type.substr(0, kOdsType.size()) == kOdsType &&
           (type.size() == kOdsType.size() || type[kOdsType.size()] == '-');
}

// The archive's central directory names a part under xl/, where a workbook keeps its sheets.
bool OfficeOpenXmlWorkbook(std::string_view bytes) {
    if (bytes.size() < kDirectoryEndSize) return false;
    // The end record is the last thing in the file but for its comment.
    size_t end = bytes.size() - kDirectoryEndSize;
    const size_t lowest = end > kMaxComment ? end - kMaxComment : 0;
    while (bytes.substr(end, kDirectoryEnd.size()) != kDirectoryEnd) {
        if (end == lowest) return false;
        --end;
    }
    const uint32_t entries = Le(bytes, end + 10, 2);
    const size_t size = Le(bytes, end + 12, 4);
    const size_t offset = Le(bytes, end + 16, 4);
    if (!Within(bytes, offset, size)) return false;
    const std::string_view directory = bytes.substr(offset, size);
    size_t at = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (!Within(directory, at, kCentralHeaderSize) ||
            directory.substr(at, kCentralHeader.size()) != kCentralHeader)
            return false;
        const size_t name = Le(directory, at + 28, 2);
        const size_t extra = Le(directory, at + 30, 2);
        const size_t comment = Le(directory, at + 32, 2);
        if (!Within(directory, at + kCentralHeaderSize, name)) return false;
        if (directory.substr(at + kCentralHeaderSize, name).substr(0, 3) == "xl/") return true;
        at += kCentralHeaderSize + name + extra + comment;
    }
    return false;
}

}  // namespace

SpreadsheetKind SpreadsheetFileKind(std::string_view bytes) {
    if (bytes.substr(0, kLocalHeader.size()) != kLocalHeader) return SpreadsheetKind::None;
    if (OpenDocumentSpreadsheet(bytes)) return SpreadsheetKind::Ods;
    if (OfficeOpenXmlWorkbook(bytes)) return SpreadsheetKind::Xlsx;
    return SpreadsheetKind::Zip;
}

const char *SpreadsheetExtension(SpreadsheetKind kind) {
    switch (kind) {
        case SpreadsheetKind::Xlsx:
            return "xlsx";
        case SpreadsheetKind::Ods:
            return "ods";
        case SpreadsheetKind::None:
        case SpreadsheetKind::Zip:
            break;
    }
    return "";
}
