// import: CSV rows, each checked by the entry dialog's field rules, as the goods file.
#include <QString>
#include <cstring>
#include <optional>
#include <utility>

#include "goods-tool/command.h"
#include "goods-tool/csv_encoding.h"
#include "goods-tool/csv_import.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/office.h"
#include "goods-tool/spreadsheet_file.h"
#include "goods-tool/text.h"
#include "store/catalogue.h"
#include "store/goods_file.h"

namespace {

QString Named(CsvEncoding e) {
    return QString::fromUtf8(CsvEncodingName(e));
}

// Named gives the name a message uses for an encoding, Option the word to type after --encoding;
// the LooksLike message needs both.
QString Option(CsvEncoding e) {
    return QString::fromUtf8(CsvEncodingOption(e));
}

// Says what the bytes of a file tell of its encoding, when that is not one encoding plainly;
// true when the file may be read as guess.encoding.
bool TellEncoding(std::ostream &err, const std::string &csv, std::string_view bytes,
                  const CsvEncodingGuess &guess) {
    using Verdict = CsvEncodingGuess::Verdict;
    // Reads the same line of the file's raw bytes in whichever encoding is asked for, so that a
    // message can set two readings side by side and the operator sees which one makes sense.
    const auto line = [&](CsvEncoding e) {
        return QString::fromStdString(CsvLineText(bytes, guess.line, e));
    };
    const QString where = Q(csv) + ":" + QString::number(guess.line);
    // Only Clear lets the import go on, and it speaks up only for Windows-1251, since UTF-8 needs
    // no remark. The other verdicts print what was found and return false; the caller then adds
    // that the goods file is left as it was.
    switch (guess.verdict) {
        case Verdict::Clear:
            if (guess.encoding == CsvEncoding::Windows1251)
                Say(err, Goods::tr("%1: not UTF-8; read as Windows-1251").arg(Q(csv)));
            return true;
        case Verdict::NotUtf8:
            Say(err, Goods::tr("%1: not UTF-8, though the rest of the file is (bytes that are "
                               "not: %2); mend them, or name the file's encoding with --encoding "
                               "utf-8, cp1251, koi8-r or cp866")
                         .arg(where, QString::number(guess.badBytes)));
            return false;
        case Verdict::LooksLike:
            // All six values go in with one arg call, which replaces the placeholders in a single
            // pass. With chained calls, a "%2" inside a quoted CSV line would itself be taken for
            // a placeholder and filled.
            Say(err, Goods::tr("%1: its letters look like %2, not Windows-1251: line %3 reads "
                               "\"%4\" as %2 and \"%5\" as Windows-1251; give --encoding %6 to "
                               "read it as %2, or --encoding cp1251 to read it as Windows-1251 "
                               "all the same")
                         .arg(Q(csv), Named(guess.encoding), QString::number(guess.line),
                              line(guess.encoding), line(CsvEncoding::Windows1251),
                              Option(guess.encoding)));
            return false;
        case Verdict::LineDiffers:
            Say(err, Goods::tr("%1: this line reads as %2 (\"%3\"), the rest of the file as "
                               "Windows-1251 (here \"%4\"); save the file in one encoding, or "
                               "name the one to read it in with --encoding")
                         .arg(where, Named(guess.other), line(guess.other),
                              line(CsvEncoding::Windows1251)));
            return false;
        // Here neither reading is preferred: guess.encoding and guess.other are two candidates,
        // both shown for the same line, and the operator has to choose.
        case Verdict::CannotTell:
            Say(err, Goods::tr("%1: cannot tell its encoding: line %2 reads \"%3\" as %4 or "
                               "\"%5\" as %6, and no reading is clearly Russian text; name it "
                               "with --encoding utf-8, cp1251, koi8-r or cp866")
                         .arg(Q(csv), QString::number(guess.line), line(guess.encoding),
                              Named(guess.encoding), line(guess.other), Named(guess.other)));
            return false;
    }
    return false;
}

// A spreadsheet's own file in place of CSV: its first sheet as CSV through LibreOffice where
// it is installed, refused otherwise. GoodsToolOk when *text is the sheet's CSV.
int ReadSheet(const std::string &csv, const std::string &goods, SpreadsheetKind kind,
              std::string *text, std::ostream &err) {
    const std::string office = FindOffice();
    // A plain ZIP archive is refused even where LibreOffice is installed, as there is no sheet in
    // it to convert. Both refusals count as bad data (status 1); a conversion that was tried and
    // failed returns status 2 further down.
    if (kind == SpreadsheetKind::Zip || office.empty()) {
        Say(err, kind == SpreadsheetKind::Zip
                     ? Goods::tr("%1: a ZIP archive, neither CSV nor a spreadsheet").arg(Q(csv))
                     : Goods::tr("%1: this is a spreadsheet file, save it as CSV").arg(Q(csv)));
        Say(err, Goods::tr("%1 is left as it was").arg(Q(goods)));
        return GoodsToolBadData;
    }
    // *text is the input of the conversion, so the CSV is gathered in a string of its own and
    // takes the place of *text only on success.
    std::string sheet;
    QString why;
    if (!SpreadsheetToCsv(office, *text, kind, &sheet, &why)) {
        Say(err, Goods::tr("%1: a spreadsheet that could not be read: %2; save it as CSV")
                     .arg(Q(csv), why));
        Say(err, Goods::tr("%1 is left as it was").arg(Q(goods)));
        return GoodsToolFailed;
    }
    // Said on standard error, as a remark: standard output is left to the line that reports a
    // finished import.
    Say(err,
        Goods::tr("%1: a spreadsheet; its first sheet is read through LibreOffice").arg(Q(csv)));
    *text = std::move(sheet);
    return GoodsToolOk;
}

// Works in a fixed order: settle the options, get the CSV as UTF-8, take the lock, read the
// records to keep, check the rows, and only then replace the goods file. A failing step returns
// before ReplaceGoodsFile is reached, so a partly good CSV never goes in. Reading the file and
// running LibreOffice come before the lock, which is therefore not held during a slow conversion.
int Import(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    const std::string &csv = args.positional[0];
    const std::string &goods = args.positional[1];
    const bool append = args.Has("--append");
    // Empty means that the encoding is still to be found. It is filled from --encoding, from the
    // fact that a spreadsheet was converted, or, failing both, from a guess by the bytes.
    std::optional<CsvEncoding> encoding;
    if (const std::string *named = args.Value("--encoding")) {
        encoding = CsvEncodingNamed(*named);
        if (!encoding)
            return GoodsUsage(
                err,
                "import: " + Goods::tr("--encoding takes utf-8, cp1251, koi8-r or cp866, not %1")
                                 .arg(Q(*named))
                                 .toStdString(),
                GoodsHelp(kImportCommand));
    }
    // Checked before the CSV is read, so that a wrong target is refused before LibreOffice is
    // started for nothing.
    if (!IsGoodsFilePath(goods)) {
        Say(err, Goods::tr("%1: not a regular file").arg(Q(goods)));
        return GoodsToolFailed;
    }
    std::string text;
    if (!ReadText(csv, &text, err)) return GoodsToolFailed;
    const SpreadsheetKind kind = SpreadsheetFileKind(text);
    if (kind != SpreadsheetKind::None) {
        const int read = ReadSheet(csv, goods, kind, &text, err);
        if (read != GoodsToolOk) return read;
        // Set even when --encoding was given: the option describes the operator's file, but text
        // now holds what LibreOffice wrote, and reading that as cp1251, say, would garble every
        // Cyrillic name.
        encoding = CsvEncoding::Utf8;  // the cells have no code page: LibreOffice writes UTF-8
    }
    if (!encoding) {
        const CsvEncodingGuess guess = GuessCsvEncoding(text);
        if (!TellEncoding(err, csv, text, guess)) {
            Say(err, Goods::tr("%1 is left as it was").arg(Q(goods)));
            return GoodsToolBadData;
        }
        encoding = guess.encoding;
    }
    // Comes after the guess, because both the guess and the lines quoted in its messages need the
    // file's raw bytes. From here on text is UTF-8, whatever its source.
    text = CsvTextToUtf8(text, *encoding);

    // Held until the new catalogue is in place, so that no running program writes it between
    // the read of the records kept and the replacement.
    CatalogueLock lock;
    if (!HoldCatalogue(lock, goods, HoldFor::Import, err)) return GoodsToolFailed;

    // Without --append this stays without records, so the steps below serve both cases: no codes
    // are taken beforehand, and the new catalogue consists of the CSV's rows alone.
    GoodsContents kept;
    if (append) {
        if (!ReadGoods(goods, &kept, err)) return GoodsToolFailed;
    }
    CsvImport import(csv, goods);
    import.Existing(kept.records);
    // Existing has to come before this, as a row's code must differ from those of the kept records
    // as well as from the other rows. The choice goes by what the file was, since text is CSV in
    // both cases by now.
    const bool read = kind == SpreadsheetKind::None ? import.Read(text) : import.ReadSheet(text);
    if (!read) {
        for (const std::string &line : import.errors()) err << line << "\n";
        // errors() holds only the lines to be listed, while errorCount() counts all that were
        // found: with 130 errors and 100 listed, the last line tells of 30 more.
        const size_t more = import.errorCount() - import.errors().size();
        if (more > 0)
            Say(err,
                Goods::tr("%n more errors in %1", nullptr, static_cast<int>(more)).arg(Q(csv)));
        Say(err, Goods::tr("%1 is left as it was").arg(Q(goods)));
        return GoodsToolBadData;
    }
    // A goods file longer than its wholeEnd has a tail that is not among kept.records, so
    // rewriting the file drops it. The warning names the generations folder because the replaced
    // file, tail included, is kept there. It waits until the rows have passed, as a refused import
    // drops nothing.
    if (kept.size > kept.wholeEnd)
        Say(err, Goods::tr("warning: %1; they are left out (kept in %2)")
                     .arg(Q(Tail(goods, kept)), Q(GenerationsFolder(goods))));

    // The kept records come first and the new rows follow in CSV order. They are copied, not
    // moved, because the closing message still needs the size of kept.records.
    std::vector<GoodsRecord> records = kept.records;
    records.insert(records.end(), import.records().begin(), import.records().end());
    // A header saved alone (a spreadsheet's filter, a wrong sheet) would wipe the catalogue out.
    GoodsContents current;
    // The tests run from left to right, so the goods file is read here only when the result would
    // be empty and --allow-empty was not given. With --append the kept records are already in
    // records, so adding no rows to a catalogue that holds goods is not refused.
    if (records.empty() && !args.Has("--allow-empty") && IsGoodsFilePath(goods) &&
        ReadGoods(goods, &current, err) && !current.records.empty()) {
        Say(err, Goods::tr("%1 holds no goods: the import would empty %2 (%n records); give "
                           "--allow-empty to do that",
                           nullptr, static_cast<int>(current.records.size()))
                     .arg(Q(csv), Q(goods)));
        return GoodsToolBadData;
    }
    int error = 0;
    // The origin given here is what history later shows for the replaced file, as "replaced by an
    // import of" and the CSV's path. On failure, error receives the system's error number, which
    // strerror puts into words.
    if (!ReplaceGoodsFile(goods, records, {GenerationOrigin::Kind::Import, csv}, &error)) {
        Say(err, Goods::tr("%1: the new catalogue could not be written (%2); the file is left as "
                           "it was")
                     .arg(Q(goods), Q(std::strerror(error))));
        return GoodsToolFailed;
    }
    // Counts the CSV's rows alone, also with --append: 3 rows added to 40 records are told as 3
    // imported after 40 kept, not as 43.
    const int count = static_cast<int>(import.records().size());
    const QString done = append
                             ? Goods::tr("%1: %n records imported after %2 kept", nullptr, count)
                                   .arg(Q(goods), QString::number(kept.records.size()))
                             : Goods::tr("%1: %n records imported", nullptr, count).arg(Q(goods));
    out << done.toStdString() << "\n";
    return GoodsToolOk;
}

}  // namespace

// The flag beside each option says whether a value follows it: --encoding has one, read with
// Value, while the other two are only asked for with Has. The 2 is the number of positional
// arguments that Import reads unchecked. The blanks in the help carry meaning for FillHelp: in the
// column table the text starts at column 33, after the last run of two or more blanks, and a
// continuation line must be indented by exactly 33 or it becomes a line by itself. A translation
// has to keep such alignment too.
const GoodsCommand kImportCommand = {
    "import",
    "[--append] [--allow-empty] [--encoding E] FILE.csv GOODS_FILE",
    QT_TRANSLATE_NOOP("Goods", "replace the goods (or add to them) from CSV"),
    QT_TRANSLATE_NOOP(
        "Goods",
        "Reads CSV separated by semicolons or by commas as its header row shows. A file in\n"
        "UTF-8 (with or without a byte-order mark) is read so; any other is read as Windows-1251\n"
        "when its letters are clearly Russian text in that code page. A file that is UTF-8 but\n"
        "for some bytes, whose letters look like KOI8-R or CP866, that mixes lines of UTF-8 and\n"
        "Windows-1251, or that has too few letters to tell, is refused with the line that shows\n"
        "it (exit status 1): --encoding then says how to read it. The header names the columns,\n"
        "in any order, by their plain names, by the header words of the main window, or by the\n"
        "words of the entry dialog and other common ones:\n"
        "  code      Номер, N, Код        a whole number from 0 to 32767, used by no other row\n"
        "  name      Наименование товара  at most 24 characters, all of them in Windows-1251;\n"
        "                                 trailing blanks dropped\n"
        "  price     Цена                 a whole number from 0 to 2147483647\n"
        "  quantity  Количество, Кол-во   a count, or a weight in whole thousandths (at most\n"
        "                                 three decimals, after a point or a comma)\n"
        "  piece     Штучный              1 (the quantity is a count), 0 (a weight; a count\n"
        "                                 such as 2 reads as 2.000), or empty; when it is\n"
        "                                 empty or the column is left out, the quantity says\n"
        "                                 it as in the entry dialog: a whole number is a\n"
        "                                 count, one with a decimal mark (1,5 or 2,) a weight\n"
        "  section   Сек, Секция          a whole number from 0 to 16\n"
        "  group     Гр, Группа           a whole number from 0 to 99\n"
        "  barcode   Штрих-код, Штрихкод  at most 13 digits, or empty\n"
        "Blank rows are skipped; every other row is checked by the entry dialog's rules. In a\n"
        "column named by its header word (as export --excel writes them), a cell that begins\n"
        "with an apostrophe before =, +, -, @ or another apostrophe loses that one apostrophe:\n"
        "export puts it there so that a spreadsheet keeps the cell as text, not a formula.\n"
        "\n"
        "A spreadsheet's own file, .xlsx or .ods (known by its content, whatever its name), is\n"
        "read through LibreOffice (soffice) when it is installed: its first sheet, each cell\n"
        "as the sheet shows it (--encoding is for CSV alone), so keep barcodes in a column of\n"
        "text. Without LibreOffice it is refused (exit status 1): save it as CSV.\n"
        "\n"
        "When any row fails, the errors are listed on standard error (the first 100, then how\n"
        "many more) as\n"
        "  FILE.csv:LINE: field: reason\n"
        "with the field named as the header names it; the exit status is 1 and GOODS_FILE is\n"
        "not touched. When all rows pass, GOODS_FILE is replaced by them at once, and the file\n"
        "it replaced is kept as a generation (see history).\n"
        "\n"
        "  --append      keep the records already in GOODS_FILE and add the rows after them; a\n"
        "                row's code must then be in neither the file nor another row.\n"
        "  --allow-empty let a CSV with no goods empty a GOODS_FILE that holds some; without\n"
        "                it such an import is refused (exit status 1).\n"
        "  --encoding E  read the file as E, whatever its bytes look like: utf-8, cp1251 (also\n"
        "                windows-1251), koi8-r or cp866.\n"
        "\n"
        "Refused while a running tavrelok holds the catalogue's folder.\n"),
    {{"--append", false}, {"--allow-empty", false}, {"--encoding", true}},
    2,
    QT_TRANSLATE_NOOP("Goods", "a CSV file and a goods file are needed"),
    Import,
};
