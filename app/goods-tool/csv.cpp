/*
 * Cuts CSV text into rows in one forward pass, and prepares single fields and spreadsheet cells
 * for writing. SplitCsv undoes the quoting that CsvField adds, and SpreadsheetText undoes the
 * apostrophe that SpreadsheetCell adds.
 */
#include "goods-tool/csv.h"

#include <QtGlobal>

// The row passed to visit is reused, so a visitor must copy what it keeps. Rows before a faulty
// one have already been visited when false is returned. Empty text gives no row, a final line
// break adds none, and a blank line gives one empty field.
bool SplitCsv(std::string_view text, char separator,
              const std::function<bool(const CsvRow &)> &visit, CsvError *error) {
    int line = 1;
    size_t i = 0;
    const size_t n = text.size();
    CsvRow row;  // one row at a time, its storage kept from row to row
    while (i < n) {
        row.fields.clear();
        row.count = 0;
        row.line = line;
        for (;;) {
            std::string field;
            if (i < n && text[i] == '"') {
                // Kept because line moves on with breaks inside the quotes; the error then names
                // where the field opened.
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= n) {
                        *error = {opened,
                                  QT_TRANSLATE_NOOP("Goods", "a quoted field is not closed")};
                        return false;
                    }
                    const char c = text[i++];
                    if (c == '"') {
                        if (i < n && text[i] == '"') {
                            field += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n') ++line;
                    field += c;
                }
                // A CR may follow the closing quote only as part of CRLF or as the last character.
                if (i < n && text[i] != separator && text[i] != '\n' &&
                    !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') &&
                    !(text[i] == '\r' && i + 1 == n)) {
                    *error = {line, QT_TRANSLATE_NOOP("Goods",
                                                      "text after the closing quote of a field")};
                    return false;
                }
            } else {
                while (i < n && text[i] != separator && text[i] != '\n') field += text[i++];
                // Only a CR that ends the record is dropped; one before a separator stays in the
                // field.
                if (!field.empty() && field.back() == '\r' && (i >= n || text[i] == '\n'))
                    field.pop_back();
            }
            if (row.fields.size() < CsvMaxFields) row.fields.push_back(std::move(field));
            // Counts past the cap: a row of 300 fields keeps 256 but reports 300.
            ++row.count;
            if (i < n && text[i] == separator) {
                ++i;
                continue;
            }
            // The end of the record: CRLF, LF, or the end of the text.
            if (i < n && text[i] == '\r') ++i;
            if (i < n && text[i] == '\n') {
                ++i;
                ++line;
            }
            break;
        }
        // Stopping early is not an error, so *error stays untouched.
        if (!visit(row)) return true;
    }
    return true;
}

std::string CsvField(std::string_view text, std::string_view separators) {
    // Both default separators force quotes, whichever one the file uses. For example, a"b becomes
    // "a""b", while an empty text stays unquoted.
    const bool quote = text.find_first_of(separators) != std::string_view::npos ||
                       text.find_first_of("\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

bool FormulaStart(char c) {
    return c == '=' || c == '+' || c == '-' || c == '@';
}

}  // namespace

std::string SpreadsheetCell(std::string_view text) {
    if (text.empty() || !(FormulaStart(text.front()) || text.front() == '\''))
        return std::string(text);
    return "'" + std::string(text);
}

std::string_view SpreadsheetText(std::string_view cell) {
    // '-5 gives -5 and ''x gives 'x, but 'x stays whole, since SpreadsheetCell would have written
    // it with two apostrophes. The result points into the caller's text.
    if (cell.size() >= 2 && cell[0] == '\'' && (FormulaStart(cell[1]) || cell[1] == '\''))
        cell.remove_prefix(1);
    return cell;
}
