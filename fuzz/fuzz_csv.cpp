// Fuzzes the CSV reader of tavrelok-goods with arbitrary file contents: a spreadsheet's own file
// told from the bytes, the encoding told from the bytes and the line a refusal quotes, the text
// in each encoding, the rows and their fields, the records the rows give (also as LibreOffice
// writes a sheet), and the spreadsheet form's cells. A price list comes from anywhere, so
// no file may make the reader read outside its text, loop, or give other rows than it holds.
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "goods-tool/csv.h"
#include "goods-tool/csv_encoding.h"
#include "goods-tool/csv_import.h"
#include "goods-tool/spreadsheet_file.h"
#include "store/goods_input.h"

namespace {

using fuzz_support::Require;

bool ValidUtf8(std::string_view s) {
    return QByteArrayView(s.data(), static_cast<qsizetype>(s.size())).isValidUtf8();
}

size_t Count(std::string_view s, char c) {
    size_t n = 0;
    for (const char b : s) n += b == c;
    return n;
}

void CheckGuess(std::string_view bytes) {
    const CsvEncodingGuess g = GuessCsvEncoding(bytes);
    const int lines = static_cast<int>(Count(bytes, '\n')) + 1;
    using Verdict = CsvEncodingGuess::Verdict;
    if (g.verdict == Verdict::Clear && g.encoding == CsvEncoding::Utf8)
        Require(ValidUtf8(bytes) || (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" ||
                                                           bytes.substr(0, 2) == "\xFE\xFF")));
    // A refusal names a line of the file.
    if (g.verdict != Verdict::Clear) Require(g.line >= 1 && g.line <= lines);
    if (g.verdict == Verdict::NotUtf8) Require(g.badBytes >= 1 && g.badBytes <= bytes.size());
    for (const CsvEncoding e :
         {CsvEncoding::Utf8, CsvEncoding::Windows1251, CsvEncoding::Koi8R, CsvEncoding::Cp866}) {
        const std::string shown = CsvLineText(bytes, g.line, e);
        Require(ValidUtf8(shown));
        Require(shown.find('\n') == std::string::npos);
        Require(QString::fromStdString(shown).toUcs4().size() <= 41);
    }
}

// Each single-byte page gives valid UTF-8 with every ASCII byte where it was.
void CheckTexts(std::string_view bytes) {
    for (const CsvEncoding e : {CsvEncoding::Windows1251, CsvEncoding::Koi8R, CsvEncoding::Cp866}) {
        const std::string text = CsvTextToUtf8(bytes, e);
        Require(ValidUtf8(text));
        for (const char c : {'\n', '\r', ';', ',', '"', '\0'})
            Require(Count(text, c) == Count(bytes, c));
    }
}

// A row written again field by field reads back as the same row, and each field as a cell of the
// spreadsheet form comes back as it was.
void CheckRows(std::string_view text) {
    CsvError error;
    size_t rows = 0;
    SplitCsv(
        text, ';',
        [&](const CsvRow &row) {
            Require(row.fields.size() <= CsvMaxFields && row.count >= row.fields.size());
            Require(row.line >= 1);
            if (++rows > 64 || row.count != row.fields.size()) return true;
            std::string line;
            for (size_t i = 0; i < row.fields.size(); ++i) {
                if (i > 0) line += ';';
                line += CsvField(row.fields[i]);
                const std::string cell = SpreadsheetCell(row.fields[i]);
                Require(cell.empty() ||
                        (cell[0] != '=' && cell[0] != '+' && cell[0] != '-' && cell[0] != '@'));
                Require(SpreadsheetText(cell) == row.fields[i]);
            }
            line += "\r\n";
            size_t again = 0;
            CsvError none;
            Require(SplitCsv(
                line, ';',
                [&](const CsvRow &back) {
                    Require(back.fields == row.fields);
                    ++again;
                    return true;
                },
                &none));
            Require(again == 1);
            return true;
        },
        &error);
}

// Only a ZIP archive is taken for a spreadsheet, and only one whose first entry or directory
// says so; the directory is read within the bytes (the sanitizers see any read past them).
void CheckKind(std::string_view bytes) {
    const SpreadsheetKind kind = SpreadsheetFileKind(bytes);
    Require((kind == SpreadsheetKind::None) == (bytes.substr(0, 4) != "PK\x03\x04"));
    if (kind == SpreadsheetKind::Ods) Require(bytes.substr(30, 8) == "mimetype");
    if (kind == SpreadsheetKind::Xlsx) Require(bytes.find("xl/") != std::string_view::npos);
    Require(SpreadsheetFileKind(bytes) == kind);
}

// The rows as import reads them: whatever it takes fits a record, and what it says is bounded.
void CheckImport(std::string_view text, bool sheet) {
    CsvImport import("in.csv", "tavrelok.dat");
    const bool read = sheet ? import.ReadSheet(text) : import.Read(text);
    Require(read == (import.errorCount() == 0));
    Require(import.errors().size() <= kShownErrors &&
            import.errors().size() <= import.errorCount());
    for (const GoodsRecord &r : import.records()) {
        Require(r.code >= 0);
        Require(r.section >= 0 && r.section <= 16 && r.group >= 0 && r.group <= 99);
        Require(r.pieceGoods <= 1);
        for (const char c : GoodsBarcode(r)) Require(c >= '0' && c <= '9');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    CheckKind(bytes);
    CheckGuess(bytes);
    CheckTexts(bytes);
    const CsvEncodingGuess g = GuessCsvEncoding(bytes);
    const std::string text = CsvTextToUtf8(bytes, g.encoding);
    CheckRows(text);
    CheckImport(text, false);
    CheckImport(text, true);
    return 0;
}
