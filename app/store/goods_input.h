// The field rules of the goods entry dialog, as pure functions of the typed texts.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/goods_file.h"

// The number test: the text is not empty, is a decimal number in the form the standard
// conversion reads (leading blanks, a sign, digits, a point, an exponent; nothing else, so no
// hexadecimal, "inf" or "nan"), the conversion consumes all of it, and the value is finite.
bool NumberTest(const std::string &text, double *value);

// The value is whole: it lies within the signed 32-bit range and equals its truncation.
bool WholeInt32(double value, int32_t *whole);

// Item code: whole, 0 to 32767, so that it fits the record's signed 16-bit field.
std::optional<int16_t> ParseGoodsCode(const std::string &text);
// Price: whole and not negative. No comma: "1,000" might be a thousand as well as one.
std::optional<uint32_t> ParseGoodsPrice(const std::string &text);

struct GoodsQuantity {
    uint32_t quantity;
    uint16_t pieceGoods;
};
// Quantity: not negative. A whole value typed without a decimal mark is a count of pieces;
// otherwise it is a weight, stored in thousandths, which must then be whole. The decimal mark is
// a point or a comma ("4,5" as a Russian keyboard types it).
std::optional<GoodsQuantity> ParseGoodsQuantity(const std::string &text);
// The weight branch of that rule alone: a value not negative whose thousandths are whole.
std::optional<uint32_t> ParseGoodsWeight(const std::string &text);

// Section 0 to 16 and group 0 to 99, whole.
std::optional<int16_t> ParseGoodsSection(const std::string &text);
std::optional<int16_t> ParseGoodsGroup(const std::string &text);

// Removes trailing blanks but never the first character: blanks only become one blank.
QString TrimGoodsName(const QString &name);

// The fields of the entry dialog, in the order its acceptance tests them.
enum class GoodsField { Code, Name, Price, Quantity, Section, Group, Barcode };

// The field's name as the command line and its files spell it ("code", "name", ...).
const char *GoodsFieldName(GoodsField field);

// The texts of one record's fields, as the dialog shows and reads them.
struct GoodsFieldTexts {
    std::string code;
    QString name;
    std::string price;
    std::string quantity;
    std::string section;
    std::string group;
    QString barcode;
};

// How the name and the barcode are taken. The name refuses a character without a Windows-1251
// byte, the barcode anything but digits (the registers look goods up by them). AsTyped is the
// dialog's: the text is cut to the field's length. Exact refuses what AsTyped would change (a
// longer text) and a control character.
enum class GoodsTextRule { AsTyped, Exact };

struct GoodsFieldError {
    GoodsField field;
    // In English; the operator's language has it under the translation context "GoodsInput".
    std::string reason;
};

// Tests every field in the dialog's order. When all pass, *record receives the record (zero
// but for its fields) and the result is empty; otherwise the result lists the failing fields
// in that order, and *record is left as it was.
std::vector<GoodsFieldError> ParseGoodsFields(const GoodsFieldTexts &texts, GoodsTextRule rule,
                                              GoodsRecord *record);

// The quantity as the dialog shows it: a count whole, a weight with three decimals.
std::string GoodsQuantityText(const GoodsRecord &record);

// Every field of a record as the dialog shows it.
GoodsFieldTexts GoodsRecordTexts(const GoodsRecord &record);
