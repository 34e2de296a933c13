// A spreadsheet's own file given where CSV is expected, known by its bytes, whatever its name:
// an Office Open XML workbook (.xlsx) or an OpenDocument spreadsheet (.ods), both ZIP archives.
#pragma once

#include <string_view>

enum class SpreadsheetKind {
    None,  // not a ZIP archive: read as CSV
    Xlsx,  // a ZIP with a part under xl/ (the workbook)
    Ods,   // a ZIP whose first entry, "mimetype", names an OpenDocument spreadsheet
    Zip,   // another ZIP archive (a text document, a packed folder)
};

// What the bytes of a whole file are. Only the archive's directory and its first entry are
// read, each within the bytes.
SpreadsheetKind SpreadsheetFileKind(std::string_view bytes);

// The file name extension LibreOffice knows the kind by: "xlsx" or "ods" ("" for the others).
const char *SpreadsheetExtension(SpreadsheetKind kind);
