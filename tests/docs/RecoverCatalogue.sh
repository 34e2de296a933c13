# Putting the previous catalogue back (docs/operator.md): an import keeps the catalogue it
# replaces as tavrelok.dat.prev, as a receive does; the copy makes it the catalogue again.
goods=$build/app/goods-tool/tavrelok-goods
printf 'code;name;price;quantity;piece;section;group;barcode\n7;Хлеб;4200;1.500;0;2;1;4607001234567\n' >first.csv
printf 'code;name;price;quantity;piece;section;group;barcode\n9;Молоко;8900;3;1;1;0;\n' >second.csv
"$goods" import first.csv tavrelok.dat
"$goods" export tavrelok.dat -o expected.csv
"$goods" import second.csv tavrelok.dat
[ -f tavrelok.dat.prev ] || fail "the import kept no tavrelok.dat.prev"
bash -e <(doc_block 1)
"$goods" export tavrelok.dat -o restored.csv
cmp expected.csv restored.csv || fail "the catalogue put back is not the previous one"
