// The entry dialog's field rules as the store gives them to both the dialog and the import: the
// dialog's form cuts and replaces, the exact form refuses.
#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "store/ansi_text.h"
#include "store/goods_input.h"
#include "tool_support.h"

using namespace goodstest;

namespace {

GoodsFieldTexts Valid() {
    GoodsFieldTexts t;
    t.code = "7";
    t.name = QString::fromUtf8("Хлеб");
    t.price = "1200";
    t.quantity = "3";
    t.section = "1";
    t.group = "2";
    t.barcode = "";
    return t;
}

struct TextCase {
    const char *label;
    const char *name;     // UTF-8
    const char *barcode;  // UTF-8
    // The record's name and barcode under the dialog's rule (UTF-8 of what it stores); null
    // when the dialog refuses the text as well (a character outside the code page).
    const char *typedName;
    const char *typedBarcode;
    // The field the exact rule refuses, if any.
    std::optional<GoodsField> refused;
};

void PrintTo(const TextCase &c, std::ostream *os) {
    *os << c.label;
}

class TextRules : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextRules, TheDialogCutsWhereAnImportRefuses) {
    const TextCase &c = GetParam();
    GoodsFieldTexts t = Valid();
    t.name = QString::fromUtf8(c.name);
    t.barcode = QString::fromUtf8(c.barcode);

    GoodsRecord typed;
    const std::vector<GoodsFieldError> typedErrors =
        ParseGoodsFields(t, GoodsTextRule::AsTyped, &typed);
    if (c.typedName == nullptr) {
        ASSERT_EQ(typedErrors.size(), 1u);
        EXPECT_EQ(typedErrors[0].field, *c.refused);
    } else {
        EXPECT_TRUE(typedErrors.empty());
    }
    const GoodsRecord want = c.typedName == nullptr
                                 ? GoodsRecord{}
                                 : Rec(7, c.typedName, 1200, 3, 1, 1, 2, c.typedBarcode);
    if (c.typedName != nullptr) {
        EXPECT_EQ(GoodsBytes({typed}), GoodsBytes({want}));
    }

    GoodsRecord exact = Rec(1, "unchanged", 0, 0, 0, 0, 0);
    const std::vector<GoodsFieldError> errors = ParseGoodsFields(t, GoodsTextRule::Exact, &exact);
    if (c.refused) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].field, *c.refused);
        EXPECT_EQ(GoodsBytes({exact}), GoodsBytes({Rec(1, "unchanged", 0, 0, 0, 0, 0)}));
    } else {
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(GoodsBytes({exact}), GoodsBytes({want}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TextRules,
    ::testing::Values(
        TextCase{"Plain", "Хлеб", "4600000000001", "Хлеб", "4600000000001", std::nullopt},
        TextCase{"TrailingBlanksGo", "Хлеб   ", "", "Хлеб", "", std::nullopt},
        TextCase{"BlanksOnlyBecomeOne", "    ", "", " ", "", std::nullopt},
        TextCase{"LeadingBlankStays", " Чай", "", " Чай", "", std::nullopt},
        TextCase{"NameOf24", "абвгдеёжзийклмнопрстуфхц", "", "абвгдеёжзийклмнопрстуфхц", "",
                 std::nullopt},
        TextCase{"NameOf25", "абвгдеёжзийклмнопрстуфхцч", "", "абвгдеёжзийклмнопрстуфхц", "",
                 GoodsField::Name},
        // Blanks past the 24th character are trailing blanks, not length.
        TextCase{"NameOf24AndBlanks", "абвгдеёжзийклмнопрстуфхц   ", "", "абвгдеёжзийклмнопрстуфхц",
                 "", std::nullopt},
        TextCase{"NameOutsideTheCodePage", "Чай 茶", "", nullptr, "", GoodsField::Name},
        TextCase{"QuestionMarkIsInTheCodePage", "Что?", "", "Что?", "", std::nullopt},
        TextCase{"NameWithLineBreak", "a\nb", "", "a\nb", "", GoodsField::Name},
        TextCase{"BarcodeOf14", "Хлеб", "12345678901234", "Хлеб", "1234567890123",
                 GoodsField::Barcode},
        TextCase{"BarcodeWithLeadingZeros", "Хлеб", "0012", "Хлеб", "0012", std::nullopt},
        // The registers look goods up by digits: anything else is refused by both forms.
        TextCase{"BarcodeOfLetters", "Хлеб", "ABC-1", nullptr, "", GoodsField::Barcode},
        TextCase{"BarcodeWithABlank", "Хлеб", "460 0001", nullptr, "", GoodsField::Barcode},
        TextCase{"BarcodeInANumbersForm", "Хлеб", "4,6E+12", nullptr, "", GoodsField::Barcode},
        TextCase{"BarcodeOutsideTheCodePage", "Хлеб", "12茶", nullptr, "", GoodsField::Barcode}));

// A spreadsheet that took a barcode for a number has lost its digits: the reason says so, and
// says how to keep them, where any other text is only not digits.
TEST(FieldRules, ABarcodeInASpreadsheetsNumberFormIsToldApart) {
    const char *numberForms[] = {"4,6E+12", "4.6e12", "4600000000000,00", "4.60E+12", "1e5"};
    const char *otherTexts[] = {"ABC-1", "460-0001", "12.ab", "e12", ","};
    GoodsFieldTexts t = Valid();
    GoodsRecord r;
    std::vector<std::string> reasons;
    for (const char *b : numberForms) {
        t.barcode = QString::fromUtf8(b);
        const std::vector<GoodsFieldError> errors = ParseGoodsFields(t, GoodsTextRule::Exact, &r);
        ASSERT_EQ(errors.size(), 1u) << b;
        EXPECT_NE(errors[0].reason.find("spreadsheet turned the barcode into a number"),
                  std::string::npos)
            << b << ": " << errors[0].reason;
    }
    for (const char *b : otherTexts) {
        t.barcode = QString::fromUtf8(b);
        const std::vector<GoodsFieldError> errors = ParseGoodsFields(t, GoodsTextRule::Exact, &r);
        ASSERT_EQ(errors.size(), 1u) << b;
        EXPECT_EQ(errors[0].reason, "not digits; a barcode is 0 to 9 only") << b;
    }
}

// A Russian keyboard's number pad and spreadsheet type the decimal comma.
TEST(FieldRules, TheDecimalCommaReadsAsThePoint) {
    const struct {
        const char *text;
        std::optional<GoodsQuantity> quantity;
    } quantities[] = {
        {"4,500", GoodsQuantity{4500, 0}}, {"4,5", GoodsQuantity{4500, 0}},
        {"4,", GoodsQuantity{4000, 0}},    {",5", GoodsQuantity{500, 0}},
        {"4", GoodsQuantity{4, 1}},        {"1,5e1", GoodsQuantity{15000, 0}},
        {"4,5.0", std::nullopt},           {"4,500,1", std::nullopt},
        {"4,0005", std::nullopt},          {",", std::nullopt},
    };
    for (const auto &c : quantities) {
        const std::optional<GoodsQuantity> q = ParseGoodsQuantity(c.text);
        ASSERT_EQ(q.has_value(), c.quantity.has_value()) << c.text;
        if (!q) continue;
        EXPECT_EQ(q->quantity, c.quantity->quantity) << c.text;
        EXPECT_EQ(q->pieceGoods, c.quantity->pieceGoods) << c.text;
    }
    // A price stays a whole number without a comma ("1,000" could be a thousand), and is
    // told so when it has a fraction.
    for (const char *price : {"89,50", "89,00", "1,000", "0.5"}) {
        EXPECT_FALSE(ParseGoodsPrice(price).has_value()) << price;
        GoodsFieldTexts t = Valid();
        t.price = price;
        GoodsRecord r;
        const std::vector<GoodsFieldError> errors = ParseGoodsFields(t, GoodsTextRule::AsTyped, &r);
        ASSERT_EQ(errors.size(), 1u) << price;
        EXPECT_EQ(errors[0].field, GoodsField::Price);
        EXPECT_EQ(errors[0].reason, "a price is a whole number: the goods file keeps whole units");
    }
}

TEST(FieldRules, EveryFailingFieldIsListedInTheDialogsOrder) {
    GoodsFieldTexts t;
    t.code = "-1";
    t.name = QString::fromUtf8("茶");
    t.price = "1.5";
    t.quantity = "-2";
    t.section = "17";
    t.group = "100";
    t.barcode = "12345678901234";
    GoodsRecord r;
    std::vector<GoodsField> fields;
    for (const GoodsFieldError &e : ParseGoodsFields(t, GoodsTextRule::Exact, &r))
        fields.push_back(e.field);
    EXPECT_EQ(fields,
              (std::vector<GoodsField>{GoodsField::Code, GoodsField::Name, GoodsField::Price,
                                       GoodsField::Quantity, GoodsField::Section, GoodsField::Group,
                                       GoodsField::Barcode}));
    // The dialog's form cuts a long barcode instead of refusing it; the character outside the
    // code page fails the name there too.
    fields.clear();
    for (const GoodsFieldError &e : ParseGoodsFields(t, GoodsTextRule::AsTyped, &r))
        fields.push_back(e.field);
    EXPECT_EQ(fields, (std::vector<GoodsField>{GoodsField::Code, GoodsField::Name,
                                               GoodsField::Price, GoodsField::Quantity,
                                               GoodsField::Section, GoodsField::Group}));
}

struct ShowCase {
    const char *label;
    GoodsRecord record;
    const char *quantity;
};

void PrintTo(const ShowCase &c, std::ostream *os) {
    *os << c.label;
}

class QuantityShown : public ::testing::TestWithParam<ShowCase> {};

// Shown and read back by the dialog's rule, the quantity keeps its value and its kind.
TEST_P(QuantityShown, AsTheDialogShowsItAndReadsItBack) {
    const ShowCase &c = GetParam();
    EXPECT_EQ(GoodsQuantityText(c.record), c.quantity);
    const auto back = ParseGoodsQuantity(GoodsQuantityText(c.record));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->quantity, c.record.quantity);
    EXPECT_EQ(back->pieceGoods, c.record.pieceGoods);
}

INSTANTIATE_TEST_SUITE_P(
    Records, QuantityShown,
    ::testing::Values(ShowCase{"Count", Rec(1, "", 0, 3, 1, 0, 0), "3"},
                      ShowCase{"Weight", Rec(1, "", 0, 1500, 0, 0, 0), "1.500"},
                      ShowCase{"WholeWeight", Rec(1, "", 0, 2000, 0, 0, 0), "2.000"},
                      ShowCase{"ZeroWeight", Rec(1, "", 0, 0, 0, 0, 0), "0.000"},
                      ShowCase{"OneThousandth", Rec(1, "", 0, 1, 0, 0, 0), "0.001"},
                      ShowCase{"LargestWeight", Rec(1, "", 0, 2147483647, 0, 0, 0), "2147483.647"},
                      ShowCase{"LargestCount", Rec(1, "", 0, 2147483647, 1, 0, 0), "2147483647"}));

TEST(Windows1251Text, TellsCharactersTheCodePageLacks) {
    EXPECT_TRUE(IsWindows1251Text(QString::fromUtf8("Хлеб ржаной №1, 0.5 кг — «Сорт» €")));
    EXPECT_TRUE(IsWindows1251Text(QString()));
    EXPECT_TRUE(IsWindows1251Text(QString::fromUtf8("?")));
    EXPECT_FALSE(IsWindows1251Text(QString::fromUtf8("茶")));
    EXPECT_FALSE(IsWindows1251Text(QString::fromUtf8("ü")));
    EXPECT_FALSE(IsWindows1251Text(QString::fromUtf8("a😀")));
    EXPECT_FALSE(IsWindows1251Text(QString(QChar(0))));
}

}  // namespace
