// CSV as spreadsheet programs write it: fields split by one separator, RFC 4180 quoting, records
// ended by CRLF or LF.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The forms a command writes: UTF-8 with English words, ISO dates and a decimal point, for
// programs; what a spreadsheet in a Russian locale opens with a double click (Windows-1251,
// Russian words, a decimal comma); and the Russian words and commas in UTF-8, for LibreOffice to
// make a workbook of. Each command says what it writes in each.
enum class CsvForm { Plain, Spreadsheet, Workbook };

// The fields of a row that are kept; a row that has more is wrong for any header it may meet.
constexpr size_t CsvMaxFields = 256;

struct CsvRow {
    int line = 0;                     // the line the row starts on, from 1
    std::vector<std::string> fields;  // at most CsvMaxFields
    size_t count = 0;                 // the row's fields, those not kept included
};

struct CsvError {
    int line = 0;
    std::string reason;  // English, to be translated in the context "Goods"
};

// Splits the text into rows and hands each to `visit` as soon as it is cut, so that one row at a
// time is held whatever the text's shape; visit returns false to stop. A quoted field may hold
// the separator, line breaks and doubled quotes; a quote inside an unquoted field is an ordinary
// character. False, with the line and reason in *error, when a quoted field is not closed or
// text follows its closing quote.
bool SplitCsv(std::string_view text, char separator,
              const std::function<bool(const CsvRow &)> &visit, CsvError *error);

// The field as it goes into a row: quoted when it holds one of the separators, a quote or a
// line break, or begins or ends with a blank (which some programs would drop).
std::string CsvField(std::string_view text, std::string_view separators = ";,");

// A cell of the spreadsheet form. A spreadsheet takes a cell that begins with '=', '+', '-' or
// '@' as a formula, so such a text is written after an apostrophe, which makes it text; a text
// that begins with an apostrophe gets one more, so that the apostrophe added is never in doubt.
std::string SpreadsheetCell(std::string_view text);
// The text of such a cell: one leading apostrophe taken off where SpreadsheetCell would have
// added it (before '=', '+', '-', '@' or another apostrophe); any other cell as it is.
std::string_view SpreadsheetText(std::string_view cell);
