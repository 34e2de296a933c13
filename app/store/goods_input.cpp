/*
 * Turns the typed texts of a goods record into its stored numbers and bytes, and a stored record
 * back into texts. Every numeric field goes through NumberTest and then WholeInt32, so a value is
 * first read as a double and accepted only when it is whole and in range; a weight is scaled to
 * thousandths in between. ParseGoodsFields runs all the field parsers, gathers their failures and
 * fills the caller's record only when there are none. GoodsRecordTexts goes the other way, and its
 * quantity text keeps the mark by which ParseGoodsQuantity tells a weight from a count. No state
 * is kept between calls.
 */
#include "store/goods_input.h"

#include <QtGlobal>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "store/ansi_text.h"
#include "store/c_locale.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when the whole text has the decimal form strtod reads.
bool DecimalForm(const std::string &s) {
    // One index walks the text through blanks, sign, digits, point and exponent, and the form
    // holds only if it ends at the end of the text. Blanks are skipped in front only, so "5 "
    // fails.
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    // Digits on either side of the point count together: "5." and ".5" pass, while "", "-" and "."
    // fail here.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        // The index moves past the "e" only when an exponent digit follows. For "1e" or "1e+" it
        // stays on the "e", and the final comparison fails.
        if (j < s.size() && IsDigit(s[j])) {
            while (j < s.size() && IsDigit(s[j])) ++j;
            i = j;
        }
    }
    return i == s.size();
}

// The shared rule of the whole-number fields: the bounds are inclusive and no decimal comma is
// converted. It tests the value and not the spelling, so "5.0" gives 5 and "5e2" gives 500, while
// "5.5" and "5,0" fail.
std::optional<int32_t> WholeIn(const std::string &text, int32_t low, int32_t high) {
    double value = 0;
    int32_t whole = 0;
    if (!NumberTest(text, &value) || !WholeInt32(value, &whole)) return std::nullopt;
    if (whole < low || whole > high) return std::nullopt;
    return whole;
}

// A Russian keyboard and spreadsheet write the decimal comma: "4,5" reads as "4.5". A text
// with both marks is left as it is, and fails.
std::string DecimalPoint(std::string text) {
    // Every comma is replaced, not only the first: "1,000,5" becomes "1.000.5", which DecimalForm
    // then refuses for its second point.
    if (text.find('.') == std::string::npos) std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

// True when the text is a number with a fraction or an exponent, in either decimal mark: what a
// spreadsheet makes of a long run of digits ("4,6E+12", "4600000000000,00").
bool NumberForm(const std::string &text) {
    const std::string point = DecimalPoint(text);
    double value = 0;
    // The point or exponent is required because plain digits are a number too; without that test
    // "4600" would also count as a spreadsheet's rewriting.
    return point.find_first_of(".eE") != std::string::npos && NumberTest(point, &value);
}

}  // namespace

bool NumberTest(const std::string &text, double *value) {
    // The form is tested before the conversion because strtod by itself also takes hexadecimal,
    // "inf" and "nan".
    if (text.empty() || !DecimalForm(text)) return false;
    char *end = nullptr;
    const double v = StrtodC(text.c_str(), &end);
    // The right form does not mean a usable value: "1e999" passes DecimalForm but lies beyond a
    // double. On any failure *value is left as it was.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool WholeInt32(double value, int32_t *whole) {
    // Outside this open range the conversion to int32_t is undefined.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    // The conversion cuts toward zero, so 4.5 becomes 4 and the comparison below refuses it.
    // -2147483648.5 passes the range test, becomes -2147483648 and is refused the same way.
    const auto truncated = static_cast<int32_t>(value);
    if (static_cast<double>(truncated) != value) return false;
    *whole = truncated;
    return true;
}

std::optional<int16_t> ParseGoodsCode(const std::string &text) {
    if (auto v = WholeIn(text, 0, INT16_MAX)) return static_cast<int16_t>(*v);
    return std::nullopt;
}

// The limit is INT32_MAX although the result is unsigned, because WholeIn works in signed 32 bits;
// the cast therefore cannot change the value.
std::optional<uint32_t> ParseGoodsPrice(const std::string &text) {
    if (auto v = WholeIn(text, 0, INT32_MAX)) return static_cast<uint32_t>(*v);
    return std::nullopt;
}

// "12" gives 12 pieces, "12.0" gives the weight 12000, and "0,5" gives the weight 500. A whole
// number too large for a count falls through to the weight branch and fails there too, since its
// thousandths are larger still.
std::optional<GoodsQuantity> ParseGoodsQuantity(const std::string &typed) {
    const std::string text = DecimalPoint(typed);
    double value = 0;
    if (!NumberTest(text, &value) || value < 0) return std::nullopt;
    int32_t whole = 0;
    // A point marks a weight even when the value is whole, so "2.000" shown for a weight item
    // reads back as a weight.
    if (text.find('.') == std::string::npos && WholeInt32(value, &whole))
        return GoodsQuantity{static_cast<uint32_t>(whole), 1};
    if (auto weight = ParseGoodsWeight(text)) return GoodsQuantity{*weight, 0};
    return std::nullopt;
}

// Here a text without a mark is a weight as well: "5" gives 5000. Converting the comma again does
// nothing to a text that ParseGoodsQuantity has already converted.
std::optional<uint32_t> ParseGoodsWeight(const std::string &typed) {
    const std::string text = DecimalPoint(typed);
    double value = 0;
    if (!NumberTest(text, &value) || value < 0) return std::nullopt;
    int32_t whole = 0;
    double thousandths = value * 1000.0;
    // Three decimals rarely multiply out exactly ("1.001" gives 1000.9999999999999): snap to
    // the nearest whole number within a few units of rounding; "0.0005" (0.5) stays a fraction.
    const double nearest = std::nearbyint(thousandths);
    // The tolerance grows with the value, as rounding error does: near 1001 it is about 1.8e-12,
    // well above the 1.1e-13 by which "1.001" misses. The floor of 1.0 keeps it from shrinking to
    // nothing near zero.
    if (std::fabs(thousandths - nearest) <= 8 * DBL_EPSILON * std::max(1.0, std::fabs(thousandths)))
        thousandths = nearest;
    // A huge value may become infinite when multiplied. The comparison above is then false, the
    // infinity stays, and WholeInt32 refuses it.
    if (!WholeInt32(thousandths, &whole) || whole < 0) return std::nullopt;
    return static_cast<uint32_t>(whole);
}

std::optional<int16_t> ParseGoodsSection(const std::string &text) {
    if (auto v = WholeIn(text, 0, 16)) return static_cast<int16_t>(*v);
    return std::nullopt;
}

std::optional<int16_t> ParseGoodsGroup(const std::string &text) {
    if (auto v = WholeIn(text, 0, 99)) return static_cast<int16_t>(*v);
    return std::nullopt;
}

QString TrimGoodsName(const QString &name) {
    // Only the plain space is cut, not tabs or other blanks. Stopping at length 1 also lets an
    // empty name through unchanged.
    qsizetype n = name.size();
    while (n > 1 && name[n - 1] == QLatin1Char(' ')) --n;
    return name.left(n);
}

const char *GoodsFieldName(GoodsField field) {
    // There is no default label, so a compiler can warn when a field is added to the enum but not
    // here. The empty text at the end is reached only by a value outside the enum.
    switch (field) {
        case GoodsField::Code:
            return "code";
        case GoodsField::Name:
            return "name";
        case GoodsField::Price:
            return "price";
        case GoodsField::Quantity:
            return "quantity";
        case GoodsField::Section:
            return "section";
        case GoodsField::Group:
            return "group";
        case GoodsField::Barcode:
            return "barcode";
    }
    return "";
}

namespace {

// A barcode is digits and nothing else; the registers look goods up by them.
std::optional<std::string> BarcodeField(const QString &typed, GoodsTextRule rule,
                                        std::string *reason) {
    const auto limit = static_cast<qsizetype>(GoodsBarcodeChars);
    // The cut comes before the digit test, so under AsTyped whatever stands beyond the limit is
    // dropped without being examined. Exact keeps the whole text and refuses it below.
    const QString text = rule == GoodsTextRule::AsTyped ? typed.left(limit) : typed;
    // An empty text passes, since no character fails the test: a barcode may be left out. The
    // explicit range keeps out digits of other scripts, which QChar::isDigit would accept.
    const bool digits = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    // Digits are tested before length, so "4600000000000,00" is explained as a spreadsheet's
    // number and not merely as too long.
    if (!digits) {
        *reason = NumberForm(text.toStdString())
                      ? QT_TRANSLATE_NOOP("GoodsInput",
                                          "the spreadsheet turned the barcode into a number and "
                                          "lost its digits; format the column as text, enter the "
                                          "barcodes again and save")
                      : QT_TRANSLATE_NOOP("GoodsInput", "not digits; a barcode is 0 to 9 only");
        return std::nullopt;
    }
    if (text.size() > limit) {
        *reason = QT_TRANSLATE_NOOP("GoodsInput", "longer than 13 digits");
        return std::nullopt;
    }
    return text.toStdString();
}

bool HasControl(const QString &text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

// The name as Windows-1251 bytes of at most GoodsNameChars, or the reason it fails.
std::optional<std::string> NameField(const QString &text, GoodsTextRule rule, std::string *reason) {
    // The limit counts QString units but serves for bytes too: Windows-1251 has one byte per
    // character, and each of its characters is a single UTF-16 unit. This holds only for text that
    // has passed the test below.
    const auto limit = static_cast<qsizetype>(GoodsNameChars);
    // The file keeps Windows-1251: a character it lacks would be stored as '?' without a word.
    if (!IsWindows1251Text(text)) {
        *reason = QT_TRANSLATE_NOOP("GoodsInput", "has a character outside Windows-1251");
        return std::nullopt;
    }
    if (rule == GoodsTextRule::Exact) {
        if (HasControl(text)) {
            *reason = QT_TRANSLATE_NOOP("GoodsInput", "contains a control character");
            return std::nullopt;
        }
        if (text.size() > limit) {
            *reason = QT_TRANSLATE_NOOP("GoodsInput", "longer than 24 characters");
            return std::nullopt;
        }
    }
    return QStringToAnsi(text.left(limit), GoodsNameChars);
}

}  // namespace

std::vector<GoodsFieldError> ParseGoodsFields(const GoodsFieldTexts &texts, GoodsTextRule rule,
                                              GoodsRecord *record) {
    std::vector<GoodsFieldError> errors;
    // Failures are collected rather than returned at once, so the operator sees all the wrong
    // fields together. The order of the calls below is the order of the list.
    const auto fail = [&errors](GoodsField field, std::string reason) {
        errors.push_back({field, std::move(reason)});
    };
    const auto code = ParseGoodsCode(texts.code);
    if (!code)
        fail(GoodsField::Code,
             QT_TRANSLATE_NOOP("GoodsInput", "not a whole number from 0 to 32767"));
    // Shared by the name and the barcode. It is written only on failure and copied into the list,
    // so a text left by the name cannot show up under a barcode that passed.
    std::string reason;
    // Trailing blanks go before the length counts: the dialog cuts first, but its edit never
    // holds more than the field takes.
    const QString trimmed = TrimGoodsName(
        rule == GoodsTextRule::AsTyped ? texts.name.left(GoodsNameChars) : texts.name);
    // Under Exact, a name of 24 characters followed by three blanks arrives here as 24 and passes;
    // counted before trimming it would be 27 and fail.
    const auto name = NameField(trimmed, rule, &reason);
    if (!name) fail(GoodsField::Name, reason);
    const auto price = ParseGoodsPrice(texts.price);
    if (!price)
        fail(GoodsField::Price,
             NumberForm(texts.price)
                 ? QT_TRANSLATE_NOOP("GoodsInput",
                                     "a price is a whole number: the goods file keeps whole units")
                 : QT_TRANSLATE_NOOP("GoodsInput", "not a whole number from 0 to 2147483647"));
    const auto quantity = ParseGoodsQuantity(texts.quantity);
    if (!quantity)
        fail(GoodsField::Quantity,
             QT_TRANSLATE_NOOP("GoodsInput",
                               "not a count or a weight in whole thousandths, from 0 "
                               "to 2147483647 of them"));
    const auto section = ParseGoodsSection(texts.section);
    if (!section)
        fail(GoodsField::Section,
             QT_TRANSLATE_NOOP("GoodsInput", "not a whole number from 0 to 16"));
    const auto group = ParseGoodsGroup(texts.group);
    if (!group)
        fail(GoodsField::Group, QT_TRANSLATE_NOOP("GoodsInput", "not a whole number from 0 to 99"));
    const auto barcode = BarcodeField(texts.barcode, rule, &reason);
    if (!barcode) fail(GoodsField::Barcode, reason);
    // The dereferences below depend on this return: each empty optional above has added an error.
    if (!errors.empty()) return errors;

    GoodsRecord r;
    r.code = *code;
    // No terminator is written, so a name of full length fills the field to its last byte, and
    // readers must stop at the field's size.
    std::memcpy(r.name, name->data(), std::min(name->size(), GoodsNameChars));
    r.price = *price;
    r.quantity = quantity->quantity;
    r.pieceGoods = quantity->pieceGoods;
    r.section = *section;
    r.group = *group;
    std::memcpy(r.barcode, barcode->data(), std::min(barcode->size(), GoodsBarcodeChars));
    *record = r;
    return errors;
}

// A weight is shown with its point even when whole: 2000 thousandths gives "2.000", which
// ParseGoodsQuantity reads back as 2000 thousandths, where "2" would become two pieces.
std::string GoodsQuantityText(const GoodsRecord &r) {
    return r.pieceGoods ? FormatC("%lu", static_cast<unsigned long>(r.quantity))
                        : FormatC("%1.3f", r.quantity / 1000.0);
}

GoodsFieldTexts GoodsRecordTexts(const GoodsRecord &r) {
    GoodsFieldTexts t;
    t.code = FormatC("%d", static_cast<int>(r.code));
    t.name = AnsiToQString(GoodsName(r));
    t.price = FormatC("%lu", static_cast<unsigned long>(r.price));
    t.quantity = GoodsQuantityText(r);
    t.section = FormatC("%d", static_cast<int>(r.section));
    t.group = FormatC("%d", static_cast<int>(r.group));
    t.barcode = AnsiToQString(GoodsBarcode(r));
    return t;
}
