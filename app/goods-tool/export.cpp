// export: a goods file as CSV.
#include <cstdio>

#include "goods-tool/columns.h"
#include "goods-tool/command.h"
#include "goods-tool/csv.h"
#include "goods-tool/goods_tool.h"
#include "store/goods_input.h"

namespace {

std::string CsvText(const std::vector<GoodsRecord> &records) {
    std::string out;
    for (size_t c = 0; c < kColumnCount; ++c) {
        if (c > 0) out += ';';
        out += kColumns[c];
    }
    out += "\r\n";
    for (const GoodsRecord &r : records) {
        const GoodsFieldTexts t = GoodsRecordTexts(r);
        const std::string fields[kColumnCount] = {t.code,     t.name.toStdString(),     t.price,
                                                  t.quantity, r.pieceGoods ? "1" : "0", t.section,
                                                  t.group,    t.barcode.toStdString()};
        for (size_t c = 0; c < kColumnCount; ++c) {
            if (c > 0) out += ';';
            out += CsvField(fields[c]);
        }
        out += "\r\n";
    }
    return out;
}

int Export(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    const std::string &goods = args.positional[0];
    GoodsContents contents;
    if (!ReadGoods(goods, &contents, err)) return GoodsToolFailed;
    if (contents.size > contents.wholeEnd)
        err << kGoodsProgram << ": warning: " << Tail(goods, contents) << "; they are left out\n";
    const std::string text = CsvText(contents.records);
    const std::string *output = args.Value("-o");
    if (!output || *output == "-") {
        out << text;
        return GoodsToolOk;
    }
    GoodsFile file(std::fopen(output->c_str(), "wb"));
    if (!file) {
        err << kGoodsProgram << ": " << *output << ": " << Errno() << "\n";
        return GoodsToolFailed;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    if (std::fclose(file.release()) != 0 || !written) {
        err << kGoodsProgram << ": " << *output << ": the file could not be written whole\n";
        return GoodsToolFailed;
    }
    return GoodsToolOk;
}

}  // namespace

const GoodsCommand kExportCommand = {
    "export",
    "GOODS_FILE [-o FILE.csv]",
    "write the goods file as CSV",
    "Writes the records of GOODS_FILE in file order as CSV in UTF-8 to FILE.csv, or to\n"
    "standard output without -o (or with -o -). The first row is the header\n"
    "  code;name;price;quantity;piece;section;group;barcode\n"
    "Fields are separated by semicolons and quoted when they need it (RFC 4180). The quantity\n"
    "is written as the entry dialog shows it: a whole count for piece goods (piece 1), a\n"
    "weight with three decimals otherwise (piece 0). Bytes at the end of the file that are not\n"
    "a whole record are left out, with a warning.\n",
    {{"-o", true}},
    1,
    "one goods file is needed",
    Export,
};
