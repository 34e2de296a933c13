// The rows of a CSV text, each checked by the entry dialog's field rules, as goods records: what
// import reads, apart from its files.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "goods-tool/columns.h"
#include "goods-tool/csv.h"
#include "store/goods_file.h"

// Errors listed on standard error; the rest are counted. A file of nothing but wrong rows would
// otherwise print as much as it holds, and keep it all in memory first.
constexpr size_t kShownErrors = 100;

class CsvImport {
  public:
    // The names the errors give: "FILE.csv:LINE: field: reason", and the goods file's for a code
    // already in it.
    CsvImport(std::string csvName, std::string goodsName);

    // The codes already in the goods file (for --append): the first record of each.
    void Existing(const std::vector<GoodsRecord> &records);

    // Reads the rows of a UTF-8 text into records(); false when any error was listed. The
    // separator is the one the header row shows.
    bool Read(std::string_view text);
    // The same for the CSV that LibreOffice writes of a spreadsheet's first sheet: separated by
    // commas, each cell's text as the sheet holds it.
    bool ReadSheet(std::string_view text);

    const std::vector<GoodsRecord> &records() const { return records_; }
    // The first errors, at most kShownErrors of them, and how many there were in all.
    const std::vector<std::string> &errors() const { return errors_; }
    size_t errorCount() const { return errorCount_; }

  private:
    bool Read(std::string_view text, char separator, bool sheetCells);
    void Note(std::string error);
    bool Fail(int line, const std::string &field, const QString &reason);
    std::string Line(int line, const std::string &field, const std::string &reason) const;
    bool Header(const CsvRow &header);
    void Row(const CsvRow &row);

    std::string csv_;
    std::string goods_;
    int column_[kColumnCount] = {};
    std::string names_[kColumnCount];  // each column as the header names it
    // Named by a Russian word (the main window's header word or another): the spreadsheet
    // form, whose cells may carry the apostrophe that keeps a spreadsheet from taking them as
    // formulas.
    bool spreadsheet_[kColumnCount] = {};
    bool sheetCells_ = false;
    size_t width_ = 0;
    std::map<int16_t, int> existing_;  // code → the line that has it, 0 for the goods file
    std::vector<GoodsRecord> records_;
    std::vector<std::string> errors_;
    size_t errorCount_ = 0;
};
