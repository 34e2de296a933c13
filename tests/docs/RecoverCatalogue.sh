# Putting an earlier catalogue back (docs/operator.md): an import keeps the catalogue it replaces
# as a generation, as a receive does; history lists it and restore makes it the catalogue again.
mkdir -p bin
ln -s "$build/app/goods-tool/tavrelok-goods" bin/tavrelok-goods
export PATH=$work/bin:$PATH
printf 'code;name;price;quantity;piece;section;group;barcode\n7;Хлеб;4200;1.500;0;2;1;4607001234567\n' >first.csv
printf 'code;name;price;quantity;piece;section;group;barcode\n9;Молоко;8900;3;1;1;0;\n' >second.csv
tavrelok-goods import first.csv tavrelok.dat
tavrelok-goods export tavrelok.dat -o expected.csv
tavrelok-goods import second.csv tavrelok.dat
bash -e <(doc_block 1) >out.txt
grep -q '^000001 .* 1  replaced by an import of second.csv$' out.txt ||
    fail "history does not list generation 1: $(cat out.txt)"
tavrelok-goods export tavrelok.dat -o restored.csv
cmp expected.csv restored.csv || fail "the catalogue put back is not the earlier one"
tavrelok-goods history tavrelok.dat | grep -q '^000002 .*replaced by the restore of generation 1$' ||
    fail "the catalogue the restore replaced was not kept"
