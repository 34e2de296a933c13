<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Goods</name>
    <message>
        <source>%1: record %2 at byte %3: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>code: %1 is outside 0 to 32767</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>code: %1 is also the code of record %2, which the lookups find</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>name: no zero after its 24 characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>price: %1 is outside 0 to 2147483647</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>quantity: %1 is outside 0 to 2147483647</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>quantity (thousandths): %1 is outside 0 to 2147483647</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>piece: %1 is outside 0 and 1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>section: %1 is outside 0 to 16</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>group: %1 is outside 0 to 99</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>barcode: no zero after its 13 characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>barcode: &quot;%1&quot; is not digits; the registers cannot look it up by it</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%1: %n records, no problems</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1: %n records, %2</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n problems</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>report what is wrong in a goods file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reports on standard output, one line each, what the entry dialog would not have written:
bytes at the end that are not a whole record, codes that more than one record has (the
register&apos;s lookups find the first), values outside the dialog&apos;s ranges (code 0 to
32767, price and quantity 0 to 2147483647, section 0 to 16, group 0 to 99, piece 0 or 1,
name and barcode ended by a zero), and barcodes that are not digits. Exit status 1 when
it found any.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>one goods file is needed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a quoted field is not closed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>text after the closing quote of a field</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>warning: %1; they are left out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: the file could not be written whole</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>write the goods file as CSV</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writes the records of GOODS_FILE in file order as CSV to FILE.csv, or to standard
output without -o (or with -o -). The first row is the header
  code;name;price;quantity;piece;section;group;barcode
Fields are separated by semicolons and quoted when they need it (RFC 4180). The text is
UTF-8. The quantity is written as the entry dialog shows it: a whole count for piece
goods (piece 1), a weight with three decimals otherwise (piece 0). Bytes at the end of
the file that are not a whole record are left out, with a warning.

  --excel  the form a spreadsheet in a Russian locale opens with a double click:
           Windows-1251, the header
             Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код
           and a decimal comma in weights (1,500). A spreadsheet turns a barcode of 13
           digits into a number such as 4,6E+12 unless its column is set to text.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>usage:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&apos;tavrelok-goods COMMAND --help&apos; describes a command. Exit status: 0 done; 1 rows that
fail the rules, or problems found by check; 2 a wrong command line, a file that cannot
be read or written, or a catalogue that a running tavrelok holds.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a command is needed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown command %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>header</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file is empty; its first row names the columns</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file is in UTF-16; save it as CSV in UTF-8 or Windows-1251</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not a header row of the columns</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>row</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown column &quot;%1&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>column &quot;%1&quot; twice</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no column &quot;%1&quot; (or &quot;%2&quot;)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 fields where the header has %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not valid UTF-8</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not 1 or 0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a weight of more than 2147483647 thousandths</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a weight (it has a decimal mark) where %1 is 1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is already in %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is already on line %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--encoding takes utf-8 or cp1251, not %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: not a regular file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: not UTF-8; read as Windows-1251</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the catalogue in %1 is held by a running tavrelok; close it and import again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: cannot take the catalogue&apos;s lock: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is left as it was</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>warning: %1; they are left out (kept in %2.prev)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: the new catalogue could not be written; the file is left as it was</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%1: %n records imported after %2 kept</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1: %n records imported</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>replace the goods (or add to them) from CSV</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reads CSV separated by semicolons or by commas as its header row shows, in UTF-8 (with
or without a byte-order mark) or in Windows-1251, which a file that is not UTF-8 is
taken to be. The header names the columns, in any order, by their plain names or by the
header words of the main window:
  code      Номер                 a whole number from 0 to 32767, used by no other row
  name      Наименование товара   at most 24 characters, all of them in Windows-1251;
                                  trailing blanks dropped
  price     Цена                  a whole number from 0 to 2147483647
  quantity  Количество            a count, or a weight in whole thousandths (at most
                                  three decimals, after a point or a comma)
  piece     Штучный               1 (the quantity is a count), 0 (a weight; a count
                                  such as 2 reads as 2.000), or empty (a quantity with
                                  a decimal mark is a weight)
  section   Сек                   a whole number from 0 to 16
  group     Гр                    a whole number from 0 to 99
  barcode   Штрих-код             at most 13 digits, or empty
Blank rows are skipped; every other row is checked by the entry dialog&apos;s rules.

When any row fails, every error is listed on standard error as
  FILE.csv:LINE: field: reason
with the field named as the header names it; the exit status is 1 and GOODS_FILE is
not touched. When all rows pass, GOODS_FILE is replaced by them at once, and the file
it replaced is kept as GOODS_FILE.prev.

  --append      keep the records already in GOODS_FILE and add the rows after them; a
                row&apos;s code must then be in neither the file nor another row.
  --encoding E  read the file as E: utf-8, or cp1251 (also windows-1251).

Refused while a running tavrelok holds the catalogue&apos;s folder.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a CSV file and a goods file are needed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>read failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>larger than 64 MiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: the last %2 bytes (from byte %3) are not a whole record</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GoodsInput</name>
    <message>
        <source>the spreadsheet turned the barcode into a number and lost its digits; format the column as text, enter the barcodes again and save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not digits; a barcode is 0 to 9 only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>longer than 13 digits</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>has a character outside Windows-1251</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>contains a control character</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>longer than 24 characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not a whole number from 0 to 32767</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a price is a whole number: the goods file keeps whole units</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not a whole number from 0 to 2147483647</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not a count or a weight in whole thousandths, from 0 to 2147483647 of them</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not a whole number from 0 to 16</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not a whole number from 0 to 99</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
