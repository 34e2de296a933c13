# The spreadsheet commands of tavrelok-goods (docs/operator.md), as the operator types them.
mkdir -p bin
ln -s "$build/app/goods-tool/tavrelok-goods" bin/tavrelok-goods
export PATH=$work/bin:$PATH
write_goods tavrelok.dat
printf 'code;name;price;quantity;piece;section;group;barcode\n9;Молоко;8900;3;1;1;0;\n' >new.csv
bash -e <(doc_block 1) >out.txt
# The rows end in CRLF, as RFC 4180 has them.
tr -d '\r' <goods.csv >goods.txt
head -n 1 goods.txt | grep -qx 'code;name;price;quantity;piece;section;group;barcode' ||
    fail "the export has no header"
grep -q '^7;Хлеб;4200;1.500;0;2;1;4607001234567' goods.txt || fail "the export lacks item 7"
tavrelok-goods export tavrelok.dat | tr -d '\r' >after.txt
grep -q '^7;Хлеб' after.txt && grep -q '^9;Молоко' after.txt ||
    fail "after the import and the append the catalogue lacks item 7 or item 9"
grep -qiE 'usage|использование' out.txt || fail "import --help printed no usage"
# The spreadsheet form: Windows-1251 with the main window's header words.
head -n 1 excel.csv | iconv -f cp1251 -t utf-8 | grep -q '^Номер;Наименование товара;' ||
    fail "export --excel does not start with the Russian header in Windows-1251"
