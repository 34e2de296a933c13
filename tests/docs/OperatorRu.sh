# The spreadsheet commands of the Russian operator's guide (docs/operator-ru.md), in the installed
# program's catalogue folder, as the operator types them.
mkdir -p bin
ln -s "$build/app/goods-tool/tavrelok-goods" bin/tavrelok-goods
export PATH=$work/bin:$PATH
folder=$HOME/.local/share/tavrelok
mkdir -p "$folder"
write_goods "$folder/tavrelok.dat"
cp "$folder/tavrelok.dat" before.dat
bash -e <(doc_block 1) >out.txt
head -n 1 "$folder/tovary.csv" | iconv -f cp1251 -t utf-8 | grep -q '^Номер;Наименование товара;' ||
    fail "the export is not the spreadsheet form with the Russian header"
iconv -f cp1251 -t utf-8 "$folder/tovary.csv" | grep -q '^7;Хлеб;4200;1,500;' ||
    fail "the export lacks item 7"
cmp -s before.dat "$folder/tavrelok.dat" || fail "the round trip changed the catalogue's bytes"
[ -d "$folder/tavrelok.dat.generations" ] || fail "the import kept no generation"
head -n 1 "$folder/itogi.csv" | iconv -f cp1251 -t utf-8 | grep -q '^День;ККМ;' ||
    fail "the totals are not the spreadsheet form"
