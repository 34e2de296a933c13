<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Goods</name>
    <message>
        <source>%1: record %2 at byte %3: </source>
        <translation>%1: запись %2 с байта %3: </translation>
    </message>
    <message>
        <source>code: %1 is outside 0 to 32767</source>
        <translation>Номер: %1 вне пределов 0–32767</translation>
    </message>
    <message>
        <source>code: %1 is also the code of record %2, which the lookups find</source>
        <translation>Номер: %1 — также номер записи %2, которую и находит поиск</translation>
    </message>
    <message>
        <source>name: no zero after its 24 characters</source>
        <translation>Наименование товара: нет нуля после 24 знаков</translation>
    </message>
    <message>
        <source>price: %1 is outside 0 to 2147483647</source>
        <translation>Цена: %1 вне пределов 0–2147483647</translation>
    </message>
    <message>
        <source>quantity: %1 is outside 0 to 2147483647</source>
        <translation>Количество: %1 вне пределов 0–2147483647</translation>
    </message>
    <message>
        <source>quantity (thousandths): %1 is outside 0 to 2147483647</source>
        <translation>Количество (в тысячных): %1 вне пределов 0–2147483647</translation>
    </message>
    <message>
        <source>piece: %1 is outside 0 and 1</source>
        <translation>Штучный: %1 — не 0 и не 1</translation>
    </message>
    <message>
        <source>section: %1 is outside 0 to 16</source>
        <translation>Сек: %1 вне пределов 0–16</translation>
    </message>
    <message>
        <source>group: %1 is outside 0 to 99</source>
        <translation>Гр: %1 вне пределов 0–99</translation>
    </message>
    <message>
        <source>barcode: no zero after its 13 characters</source>
        <translation>Штрих-код: нет нуля после 13 знаков</translation>
    </message>
    <message>
        <source>barcode: &quot;%1&quot; is not digits; the registers cannot look it up by it</source>
        <translation>Штрих-код: «%1» — не цифры; кассы не найдут по нему товар</translation>
    </message>
    <message numerus="yes">
        <source>%1: %n records, no problems</source>
        <translation>
            <numerusform>%1: %n запись, ошибок нет</numerusform>
            <numerusform>%1: %n записи, ошибок нет</numerusform>
            <numerusform>%1: %n записей, ошибок нет</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1: %n records, %2</source>
        <translation>
            <numerusform>%1: %n запись, %2</numerusform>
            <numerusform>%1: %n записи, %2</numerusform>
            <numerusform>%1: %n записей, %2</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n problems</source>
        <translation>
            <numerusform>%n ошибка</numerusform>
            <numerusform>%n ошибки</numerusform>
            <numerusform>%n ошибок</numerusform>
        </translation>
    </message>
    <message>
        <source>report what is wrong in a goods file</source>
        <translation>сообщить, что неверно в файле товаров</translation>
    </message>
    <message>
        <source>Reports on standard output, one line each, what the entry dialog would not have written:
bytes at the end that are not a whole record, codes that more than one record has (the
register&apos;s lookups find the first), values outside the dialog&apos;s ranges (code 0 to
32767, price and quantity 0 to 2147483647, section 0 to 16, group 0 to 99, piece 0 or 1,
name and barcode ended by a zero), and barcodes that are not digits. Exit status 1 when
it found any.
</source>
        <translation>Выводит на стандартный вывод, по строке на каждое, то, чего не записал бы диалог ввода:
байты в конце, которые не составляют целой записи; номера, которые есть у нескольких
записей (поиск кассы находит первую); значения вне пределов диалога (номер 0–32767,
цена и количество 0–2147483647, секция 0–16, группа 0–99, штучный 0 или 1, наименование
и штрих-код, завершённые нулём); штрих-коды не из цифр. Код выхода 1, если что-то найдено.
</translation>
    </message>
    <message>
        <source>one goods file is needed</source>
        <translation>нужен один файл товаров</translation>
    </message>
    <message>
        <source>a quoted field is not closed</source>
        <translation>поле в кавычках не закрыто</translation>
    </message>
    <message>
        <source>text after the closing quote of a field</source>
        <translation>текст после закрывающей кавычки поля</translation>
    </message>
    <message>
        <source>warning: %1; they are left out</source>
        <translation>внимание: %1; они пропущены</translation>
    </message>
    <message>
        <source>%1: the file could not be written whole</source>
        <translation>%1: файл не удалось записать целиком</translation>
    </message>
    <message>
        <source>write the goods file as CSV</source>
        <translation>записать файл товаров в CSV</translation>
    </message>
    <message>
        <source>usage:</source>
        <translation>использование:</translation>
    </message>
    <message>
        <source>&apos;tavrelok-goods COMMAND --help&apos; describes a command. Exit status: 0 done; 1 rows that
fail the rules, or problems found by check; 2 a wrong command line, a file that cannot
be read or written, or a catalogue that a running tavrelok holds.
</source>
        <translation>&apos;tavrelok-goods COMMAND --help&apos; описывает команду. Код выхода: 0 — сделано; 1 — строки,
не прошедшие проверку правил, или ошибки, найденные check; 2 — неверная командная строка,
файл, который не удалось прочитать или записать, или каталог, занятый запущенной tavrelok.
</translation>
    </message>
    <message>
        <source>a command is needed</source>
        <translation>нужна команда</translation>
    </message>
    <message>
        <source>unknown command %1</source>
        <translation>неизвестная команда %1</translation>
    </message>
    <message>
        <source>header</source>
        <translation>заголовок</translation>
    </message>
    <message>
        <source>the file is empty; its first row names the columns</source>
        <translation>файл пуст; его первая строка называет столбцы</translation>
    </message>
    <message>
        <source>the file is in UTF-16; save it as CSV in UTF-8 or Windows-1251</source>
        <translation>файл в UTF-16; сохраните его как CSV в UTF-8 или Windows-1251</translation>
    </message>
    <message>
        <source>not a header row of the columns</source>
        <translation>это не строка заголовка со столбцами</translation>
    </message>
    <message>
        <source>row</source>
        <translation>строка</translation>
    </message>
    <message>
        <source>unknown column &quot;%1&quot;</source>
        <translation>неизвестный столбец «%1»</translation>
    </message>
    <message>
        <source>column &quot;%1&quot; twice</source>
        <translation>столбец «%1» дважды</translation>
    </message>
    <message>
        <source>no column &quot;%1&quot; (or &quot;%2&quot;)</source>
        <translation>нет столбца «%2» (или «%1»)</translation>
    </message>
    <message>
        <source>%1 fields where the header has %2</source>
        <translation>полей: %1, а в заголовке: %2</translation>
    </message>
    <message>
        <source>not valid UTF-8</source>
        <translation>не UTF-8</translation>
    </message>
    <message>
        <source>not 1 or 0</source>
        <translation>не 1 и не 0</translation>
    </message>
    <message>
        <source>a weight of more than 2147483647 thousandths</source>
        <translation>вес больше 2147483647 тысячных</translation>
    </message>
    <message>
        <source>a weight (it has a decimal mark) where %1 is 1</source>
        <translation>вес (с дробной частью), а %1 равно 1</translation>
    </message>
    <message>
        <source>%1 is already in %2</source>
        <translation>%1 уже есть в %2</translation>
    </message>
    <message>
        <source>%1 is already on line %2</source>
        <translation>%1 уже есть в строке %2</translation>
    </message>
    <message>
        <source>%1: not a regular file</source>
        <translation>%1: не обычный файл</translation>
    </message>
    <message>
        <source>%1: not UTF-8; read as Windows-1251</source>
        <translation>%1: не UTF-8; читается как Windows-1251</translation>
    </message>
    <message>
        <source>the catalogue in %1 is held by a running tavrelok; close it and import again</source>
        <translation>каталог в %1 занят запущенной программой tavrelok; закройте её и повторите импорт</translation>
    </message>
    <message>
        <source>%1: cannot take the catalogue&apos;s lock: %2</source>
        <translation>%1: не удалось занять каталог: %2</translation>
    </message>
    <message>
        <source>%1 is left as it was</source>
        <translation>%1 оставлен без изменений</translation>
    </message>
    <message numerus="yes">
        <source>%1: %n records imported after %2 kept</source>
        <translation>
            <numerusform>%1: импортирована %n запись после прежних записей (%2)</numerusform>
            <numerusform>%1: импортированы %n записи после прежних записей (%2)</numerusform>
            <numerusform>%1: импортировано %n записей после прежних записей (%2)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1: %n records imported</source>
        <translation>
            <numerusform>%1: импортирована %n запись</numerusform>
            <numerusform>%1: импортированы %n записи</numerusform>
            <numerusform>%1: импортировано %n записей</numerusform>
        </translation>
    </message>
    <message>
        <source>replace the goods (or add to them) from CSV</source>
        <translation>заменить товары (или добавить к ним) из CSV</translation>
    </message>
    <message>
        <source>a CSV file and a goods file are needed</source>
        <translation>нужны файл CSV и файл товаров</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>неизвестный параметр %1</translation>
    </message>
    <message>
        <source>option %1 needs a value</source>
        <translation>для параметра %1 нужно значение</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>не обычный файл</translation>
    </message>
    <message>
        <source>read failed</source>
        <translation>ошибка чтения</translation>
    </message>
    <message>
        <source>larger than 64 MiB</source>
        <translation>больше 64 МиБ</translation>
    </message>
    <message>
        <source>not valid UTF-8; save the file as CSV in UTF-8, or read it with --encoding cp1251</source>
        <translation>не UTF-8; сохраните файл как CSV в UTF-8 или читайте его с --encoding cp1251</translation>
    </message>
    <message>
        <source>it would lie among the generations of %1</source>
        <translation>он оказался бы среди прежних каталогов файла %1</translation>
    </message>
    <message>
        <source>it is the goods file %1</source>
        <translation>это файл товаров %1</translation>
    </message>
    <message>
        <source>it is a generation of %1</source>
        <translation>это прежний каталог файла %1</translation>
    </message>
    <message>
        <source>a goods file is named so</source>
        <translation>так называется файл товаров</translation>
    </message>
    <message>
        <source>%1: not written over: %2</source>
        <translation>%1: не перезаписан: %2</translation>
    </message>
    <message>
        <source>what an incomplete receive from register %1 brought</source>
        <translation>то, что принес неполный прием с ККМ %1</translation>
    </message>
    <message>
        <source>replaced by a receive from register %1</source>
        <translation>заменен приемом с ККМ %1</translation>
    </message>
    <message>
        <source>replaced by an import of %1</source>
        <translation>заменен импортом из %1</translation>
    </message>
    <message>
        <source>replaced by the restore of generation %1</source>
        <translation>заменен восстановлением прежнего каталога %1</translation>
    </message>
    <message>
        <source>left by an older version as tavrelok.dat.prev</source>
        <translation>оставлен прежней версией как tavrelok.dat.prev</translation>
    </message>
    <message>
        <source>%1: no generations kept</source>
        <translation>%1: прежних каталогов нет</translation>
    </message>
    <message>
        <source>list the catalogues kept beside the goods file</source>
        <translation>показать прежние каталоги, хранимые рядом с файлом товаров</translation>
    </message>
    <message>
        <source>Lists, the one made last first, the generations kept in GOODS_FILE.generations: every
catalogue that a receive, an import, a restore or a delete replaced (the ten made
last), and apart from them what an incomplete receive brought (the last three). They
are numbered as they are made, and ordered and pruned by that number, whatever the
clock said. Each line gives the generation&apos;s ID, when it was kept (local time), its
record count and where it came from. Each generation is a goods file of its own
(ID.dat); &apos;restore&apos; puts one back. One whose size is not what its facts give (ID.txt)
is damaged: it is listed with what is wrong, and cannot be restored.
</source>
        <translation>Показывает, начиная с последнего сохраненного, прежние каталоги, хранимые в
GOODS_FILE.generations: каждый каталог, который заменили прием, импорт, восстановление или
удаление товара (десять последних), и отдельно то, что принес неполный прием (три
последних). Прежние каталоги нумеруются по мере сохранения, и порядок и удаление старых идут
по этому номеру, что бы ни показывали часы. В каждой строке — номер прежнего каталога (ID),
когда он сохранен (местное время), число записей и откуда он. Каждый прежний каталог —
отдельный файл товаров (ID.dat); «restore» возвращает его. Прежний каталог, размер которого
не тот, что записан в его сведениях (ID.txt), поврежден: он показывается с описанием
неполадки, и восстановить его нельзя.
</translation>
    </message>
    <message>
        <source>damaged: %1; it cannot be restored</source>
        <translation>поврежден: %1; восстановить его нельзя</translation>
    </message>
    <message>
        <source>%1 where its facts give %2 (%3)</source>
        <translation>%1, а по его сведениям должно быть %2 (%3)</translation>
    </message>
    <message numerus="yes">
        <source>%n bytes</source>
        <comment>a file&apos;s size</comment>
        <translation>
            <numerusform>%n байт</numerusform>
            <numerusform>%n байта</numerusform>
            <numerusform>%n байт</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n records</source>
        <comment>a generation&apos;s count</comment>
        <translation>
            <numerusform>%n запись</numerusform>
            <numerusform>%n записи</numerusform>
            <numerusform>%n записей</numerusform>
        </translation>
    </message>
    <message>
        <source>more than %1 columns</source>
        <translation>больше %1 столбцов</translation>
    </message>
    <message numerus="yes">
        <source>%n more errors in %1</source>
        <translation>
            <numerusform>еще %n ошибка в %1</numerusform>
            <numerusform>еще %n ошибки в %1</numerusform>
            <numerusform>еще %n ошибок в %1</numerusform>
        </translation>
    </message>
    <message>
        <source>warning: %1; they are left out (kept in %2)</source>
        <translation>внимание: %1; они пропущены (сохранены в %2)</translation>
    </message>
    <message>
        <source>%1: the new catalogue could not be written (%2); the file is left as it was</source>
        <translation>%1: новый каталог не удалось записать (%2); файл оставлен без изменений</translation>
    </message>
    <message>
        <source>the catalogue in %1 is held by a running tavrelok; close it and restore again</source>
        <translation>каталог в %1 занят запущенной программой tavrelok; закройте её и повторите восстановление</translation>
    </message>
    <message>
        <source>%1: not a generation ID (see tavrelok-goods history)</source>
        <translation>%1: это не номер прежнего каталога (см. tavrelok-goods history)</translation>
    </message>
    <message>
        <source>%1: no generation %2 (see tavrelok-goods history)</source>
        <translation>%1: нет прежнего каталога %2 (см. tavrelok-goods history)</translation>
    </message>
    <message>
        <source>%1: the generation could not be put back (%2); the file is left as it was</source>
        <translation>%1: прежний каталог не удалось восстановить (%2); файл оставлен без изменений</translation>
    </message>
    <message>
        <source>put a kept catalogue back</source>
        <translation>восстановить прежний каталог</translation>
    </message>
    <message>
        <source>Puts generation ID (as &apos;history&apos; lists them) back as GOODS_FILE, in one step: it is
written beside GOODS_FILE and renamed over it. The catalogue it replaces is kept as a
generation first, so a restore can be undone by restoring that one; the generation
restored stays. A damaged generation (see &apos;history&apos;) is refused, and so is any
restore while a running tavrelok holds the catalogue&apos;s folder.
</source>
        <translation>Возвращает прежний каталог ID (как их показывает «history») в GOODS_FILE одним шагом:
он записывается рядом с GOODS_FILE и переименовывается поверх него. Текущий каталог
сначала сохраняется среди прежних, так что восстановление можно отменить, восстановив его;
восстановленный прежний каталог остаётся. Поврежденный прежний каталог (см. «history») не
восстанавливается, как и любой, пока каталог занят запущенной программой tavrelok.
</translation>
    </message>
    <message>
        <source>%1: generation %2 is damaged: %3; it cannot be restored, the file is left as it was</source>
        <translation>%1: прежний каталог %2 поврежден: %3; восстановить его нельзя, файл оставлен как был</translation>
    </message>
    <message>
        <source>a goods file and a generation ID are needed</source>
        <translation>нужны файл товаров и номер прежнего каталога</translation>
    </message>
    <message>
        <source>replaced by the delete of item %1</source>
        <translation>заменен удалением товара %1</translation>
    </message>
    <message>
        <source>ID</source>
        <comment>history&apos;s column</comment>
        <translation>Номер</translation>
    </message>
    <message>
        <source>KEPT</source>
        <comment>history&apos;s column</comment>
        <translation>Сохранено</translation>
    </message>
    <message>
        <source>RECORDS</source>
        <comment>history&apos;s column</comment>
        <translation>Записей</translation>
    </message>
    <message>
        <source>ORIGIN</source>
        <comment>history&apos;s column</comment>
        <translation>Откуда</translation>
    </message>
    <message numerus="yes">
        <source>%1 holds no goods: the import would empty %2 (%n records); give --allow-empty to do that</source>
        <translation>
            <numerusform>в %1 нет товаров: импорт опустошил бы %2 (в нём %n запись); чтобы сделать это, укажите --allow-empty</numerusform>
            <numerusform>в %1 нет товаров: импорт опустошил бы %2 (в нём %n записи); чтобы сделать это, укажите --allow-empty</numerusform>
            <numerusform>в %1 нет товаров: импорт опустошил бы %2 (в нём %n записей); чтобы сделать это, укажите --allow-empty</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1: the last %n bytes (from byte %2) are not a whole record</source>
        <translation>
            <numerusform>%1: последний %n байт (с байта %2) — не целая запись</numerusform>
            <numerusform>%1: последние %n байта (с байта %2) — не целая запись</numerusform>
            <numerusform>%1: последние %n байт (с байта %2) — не целая запись</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1: generation %2 restored, %n records; the catalogue it replaced is the newest generation</source>
        <translation>
            <numerusform>%1: прежний каталог %2 восстановлен, в нём %n запись; заменённый каталог стал последним из прежних</numerusform>
            <numerusform>%1: прежний каталог %2 восстановлен, в нём %n записи; заменённый каталог стал последним из прежних</numerusform>
            <numerusform>%1: прежний каталог %2 восстановлен, в нём %n записей; заменённый каталог стал последним из прежних</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: &quot;%2&quot; is not a date DD.MM.YYYY or YYYY-MM-DD</source>
        <translation>%1: «%2» — не дата ДД.ММ.ГГГГ или ГГГГ-ММ-ДД</translation>
    </message>
    <message>
        <source>--register: &quot;%1&quot; is not a factory number</source>
        <translation>--register: «%1» — не заводской номер</translation>
    </message>
    <message>
        <source>%1: cannot be read</source>
        <translation>%1: не читается</translation>
    </message>
    <message numerus="yes">
        <source>warning: %1: %n damaged bytes are skipped</source>
        <translation>
            <numerusform>внимание: %1: %n испорченный байт пропущен</numerusform>
            <numerusform>внимание: %1: %n испорченных байта пропущены</numerusform>
            <numerusform>внимание: %1: %n испорченных байт пропущено</numerusform>
        </translation>
    </message>
    <message>
        <source>the registers&apos; reports kept beside it, as CSV</source>
        <translation>отчеты ККМ, сохраненные рядом с ним, в CSV</translation>
    </message>
    <message>
        <source>it is the reports journal of %1</source>
        <translation>это журнал отчетов %1</translation>
    </message>
    <message>
        <source>Writes the records of GOODS_FILE in file order as CSV to FILE, or to standard
output without -o (or with -o -). The first row is the header
  code;name;price;quantity;piece;section;group;barcode
Fields are separated by semicolons and quoted when they need it (RFC 4180). The text is
UTF-8. The quantity is written as the entry dialog shows it: a whole count for piece
goods (piece 1), a weight with three decimals otherwise (piece 0). Bytes at the end of
the file that are not a whole record are left out, with a warning. FILE is written
beside itself and renamed into place; it may not be GOODS_FILE (by any name or link),
one of its generations, the reports journal beside it, or any file named tavrelok.dat.

  --excel  the form a spreadsheet in a Russian locale opens with a double click:
           Windows-1251, the header
             Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код
           and a decimal comma in weights (1,500). A spreadsheet turns a barcode of 13
           digits into a number such as 4,6E+12 unless its column is set to text. A
           cell that begins with =, +, - or @ (a formula to a spreadsheet) or with an
           apostrophe is written after an apostrophe, which keeps it text; import
           takes that apostrophe off again.
  --xlsx   a workbook (.xlsx) with the same header, made by LibreOffice (soffice),
           which must be installed: numbers as numbers, the name and the barcode as
           text, so a barcode keeps its digits and a name is never a formula. Import
           reads the workbook back.
</source>
        <translation>Записывает записи GOODS_FILE в порядке файла как CSV в FILE или, без -o (или
с -o -), на стандартный вывод. Первая строка — заголовок
  code;name;price;quantity;piece;section;group;barcode
Поля разделены точкой с запятой и при необходимости взяты в кавычки (RFC 4180). Текст в
UTF-8. Количество записано так, как его показывает диалог ввода: целое число штук для
штучного товара (piece 1), иначе вес с тремя знаками после точки (piece 0). Байты в конце
файла, не составляющие целой записи, пропускаются с предупреждением. FILE пишется
рядом с собой и переименовывается на место; это не может быть GOODS_FILE (под любым
именем или ссылкой), один из его прежних каталогов, журнал отчетов рядом с ним или любой
файл с именем tavrelok.dat.

  --excel  вид, который электронная таблица с русскими настройками открывает двойным
           щелчком: Windows-1251, заголовок
             Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код
           и десятичная запятая в весе (1,500). Штрих-код из 13 цифр таблица превращает
           в число вида 4,6E+12, если его столбцу не задан текстовый формат. Ячейка,
           которая начинается с =, +, - или @ (для таблицы это формула) или с апострофа,
           записывается после апострофа, чтобы таблица считала её текстом; импорт снимает
           этот апостроф.
  --xlsx   книга (.xlsx) с тем же заголовком, которую делает LibreOffice (soffice); он
           должен быть установлен. Числа в ней — числа, наименование и штрих-код —
           текст, так что штрих-код сохраняет свои цифры, а наименование никогда не
           становится формулой. Импорт читает книгу обратно.
</translation>
    </message>
    <message>
        <source>--excel or --xlsx, not both</source>
        <translation>--excel или --xlsx, но не оба сразу</translation>
    </message>
    <message>
        <source>--xlsx needs LibreOffice (soffice), which is not installed; --excel writes CSV that a spreadsheet opens</source>
        <translation>для --xlsx нужен LibreOffice (soffice), а он не установлен; --excel записывает CSV, который открывает электронная таблица</translation>
    </message>
    <message>
        <source>%1: not UTF-8, though the rest of the file is (bytes that are not: %2); mend them, or name the file&apos;s encoding with --encoding utf-8, cp1251, koi8-r or cp866</source>
        <translation>%1: не UTF-8, хотя остальной файл в UTF-8 (байтов не в UTF-8: %2); исправьте их или укажите кодировку файла: --encoding utf-8, cp1251, koi8-r или cp866</translation>
    </message>
    <message>
        <source>%1: its letters look like %2, not Windows-1251: line %3 reads &quot;%4&quot; as %2 and &quot;%5&quot; as Windows-1251; give --encoding %6 to read it as %2, or --encoding cp1251 to read it as Windows-1251 all the same</source>
        <translation>%1: буквы файла похожи на %2, а не на Windows-1251: строка %3 читается как «%4» в %2 и как «%5» в Windows-1251; укажите --encoding %6, чтобы читать файл как %2, или --encoding cp1251, чтобы всё же читать его как Windows-1251</translation>
    </message>
    <message>
        <source>%1: this line reads as %2 (&quot;%3&quot;), the rest of the file as Windows-1251 (here &quot;%4&quot;); save the file in one encoding, or name the one to read it in with --encoding</source>
        <translation>%1: эта строка читается как %2 («%3»), а остальной файл — как Windows-1251 (здесь «%4»); сохраните файл в одной кодировке или укажите, в какой его читать, с --encoding</translation>
    </message>
    <message>
        <source>%1: cannot tell its encoding: line %2 reads &quot;%3&quot; as %4 or &quot;%5&quot; as %6, and no reading is clearly Russian text; name it with --encoding utf-8, cp1251, koi8-r or cp866</source>
        <translation>%1: не удается определить кодировку: строка %2 читается как «%3» в %4 или «%5» в %6, и ни одно прочтение не похоже явно на русский текст; укажите кодировку с --encoding utf-8, cp1251, koi8-r или cp866</translation>
    </message>
    <message>
        <source>--encoding takes utf-8, cp1251, koi8-r or cp866, not %1</source>
        <translation>--encoding принимает utf-8, cp1251, koi8-r или cp866, а не %1</translation>
    </message>
    <message>
        <source>%1: a spreadsheet; its first sheet is read through LibreOffice</source>
        <translation>%1: электронная таблица; её первый лист читается через LibreOffice</translation>
    </message>
    <message>
        <source>%1: a spreadsheet that could not be read: %2; save it as CSV</source>
        <translation>%1: электронную таблицу не удалось прочитать: %2; сохраните её как CSV</translation>
    </message>
    <message>
        <source>%1: this is a spreadsheet file, save it as CSV</source>
        <translation>%1: это файл электронной таблицы, сохраните его как CSV</translation>
    </message>
    <message>
        <source>%1: a ZIP archive, neither CSV nor a spreadsheet</source>
        <translation>%1: архив ZIP, не CSV и не электронная таблица</translation>
    </message>
    <message>
        <source>Reads CSV separated by semicolons or by commas as its header row shows. A file in
UTF-8 (with or without a byte-order mark) is read so; any other is read as Windows-1251
when its letters are clearly Russian text in that code page. A file that is UTF-8 but
for some bytes, whose letters look like KOI8-R or CP866, that mixes lines of UTF-8 and
Windows-1251, or that has too few letters to tell, is refused with the line that shows
it (exit status 1): --encoding then says how to read it. The header names the columns,
in any order, by their plain names, by the header words of the main window, or by the
words of the entry dialog and other common ones:
  code      Номер, N, Код        a whole number from 0 to 32767, used by no other row
  name      Наименование товара  at most 24 characters, all of them in Windows-1251;
                                 trailing blanks dropped
  price     Цена                 a whole number from 0 to 2147483647
  quantity  Количество, Кол-во   a count, or a weight in whole thousandths (at most
                                 three decimals, after a point or a comma)
  piece     Штучный              1 (the quantity is a count), 0 (a weight; a count
                                 such as 2 reads as 2.000), or empty; when it is
                                 empty or the column is left out, the quantity says
                                 it as in the entry dialog: a whole number is a
                                 count, one with a decimal mark (1,5 or 2,) a weight
  section   Сек, Секция          a whole number from 0 to 16
  group     Гр, Группа           a whole number from 0 to 99
  barcode   Штрих-код, Штрихкод  at most 13 digits, or empty
Blank rows are skipped; every other row is checked by the entry dialog&apos;s rules. In a
column named by its header word (as export --excel writes them), a cell that begins
with an apostrophe before =, +, -, @ or another apostrophe loses that one apostrophe:
export puts it there so that a spreadsheet keeps the cell as text, not a formula.

A spreadsheet&apos;s own file, .xlsx or .ods (known by its content, whatever its name), is
read through LibreOffice (soffice) when it is installed: its first sheet, each cell
as the sheet shows it (--encoding is for CSV alone), so keep barcodes in a column of
text. Without LibreOffice it is refused (exit status 1): save it as CSV.

When any row fails, the errors are listed on standard error (the first 100, then how
many more) as
  FILE.csv:LINE: field: reason
with the field named as the header names it; the exit status is 1 and GOODS_FILE is
not touched. When all rows pass, GOODS_FILE is replaced by them at once, and the file
it replaced is kept as a generation (see history).

  --append      keep the records already in GOODS_FILE and add the rows after them; a
                row&apos;s code must then be in neither the file nor another row.
  --allow-empty let a CSV with no goods empty a GOODS_FILE that holds some; without
                it such an import is refused (exit status 1).
  --encoding E  read the file as E, whatever its bytes look like: utf-8, cp1251 (also
                windows-1251), koi8-r or cp866.

Refused while a running tavrelok holds the catalogue&apos;s folder.
</source>
        <translation>Читает CSV, разделённый точкой с запятой или запятой, как показывает строка заголовка.
Файл в UTF-8 (с меткой порядка байтов или без неё) так и читается; любой другой читается
как Windows-1251, если его буквы в этой кодировке явно составляют русский текст. Файл,
который в UTF-8 за исключением некоторых байтов, чьи буквы похожи на KOI8-R или CP866,
в котором смешаны строки в UTF-8 и в Windows-1251 или в котором слишком мало букв, чтобы
судить, отклоняется с указанием строки, которая это показывает (код выхода 1): тогда
кодировку задает --encoding. Заголовок называет столбцы в любом порядке простыми
именами, словами заголовка главного окна или словами диалога ввода и другими обычными:
  code      Номер, N, Код        целое число от 0 до 32767, не занятое другой строкой
  name      Наименование товара  не больше 24 знаков, все из Windows-1251; пробелы в
                                 конце отбрасываются
  price     Цена                 целое число от 0 до 2147483647
  quantity  Количество, Кол-во   число штук или вес в целых тысячных (не больше трёх
                                 знаков после точки или запятой)
  piece     Штучный              1 (количество — штуки), 0 (вес; число штук вроде 2
                                 читается как 2.000) или пусто; если ячейка пуста или
                                 столбца нет, вид товара определяет количество, как в
                                 диалоге ввода: целое число — штуки, число с десятичным
                                 знаком (1,5 или 2,) — вес
  section   Сек, Секция          целое число от 0 до 16
  group     Гр, Группа           целое число от 0 до 99
  barcode   Штрих-код, Штрихкод  не больше 13 цифр или пусто
Пустые строки пропускаются; каждая другая строка проверяется правилами диалога ввода. В
столбце, названном словом заголовка (так их пишет export --excel), у ячейки, которая
начинается с апострофа перед =, +, -, @ или другим апострофом, этот один апостроф
снимается: export ставит его, чтобы таблица считала ячейку текстом, а не формулой.

Собственный файл электронной таблицы, .xlsx или .ods (узнается по содержимому, как бы он
ни назывался), читается через LibreOffice (soffice), если он установлен: первый лист,
каждая ячейка так, как её показывает таблица (--encoding — только для CSV), поэтому
держите штрих-коды в текстовом столбце. Без LibreOffice такой файл отклоняется (код
выхода 1): сохраните его как CSV.

Если какая-то строка не прошла, ошибки выводятся на стандартный вывод ошибок (первые 100,
затем сколько их еще) как
  FILE.csv:LINE: поле: причина
где поле названо так, как его называет заголовок; код выхода 1, и GOODS_FILE не
меняется. Если прошли все строки, GOODS_FILE сразу заменяется ими, а заменённый файл
сохраняется среди прежних каталогов (см. history).

  --append      оставить записи, уже бывшие в GOODS_FILE, и добавить строки после них;
                номер строки тогда не должен быть ни в файле, ни в другой строке.
  --allow-empty позволить CSV без товаров опустошить GOODS_FILE, в котором они есть; без
                него такой импорт отклоняется (код выхода 1).
  --encoding E  читать файл в кодировке E, как бы ни выглядели его байты: utf-8, cp1251
                (также windows-1251), koi8-r или cp866.

Не выполняется, пока каталог занят запущенной программой tavrelok.
</translation>
    </message>
    <message>
        <source>could not write into a temporary folder for LibreOffice</source>
        <translation>не удалось записать во временную папку для LibreOffice</translation>
    </message>
    <message>
        <source>no temporary folder for LibreOffice: %1</source>
        <translation>нет временной папки для LibreOffice: %1</translation>
    </message>
    <message>
        <source>LibreOffice made nothing of it</source>
        <translation>LibreOffice ничего из него не сделал</translation>
    </message>
    <message>
        <source>LibreOffice could not be started: %1</source>
        <translation>не удалось запустить LibreOffice: %1</translation>
    </message>
    <message numerus="yes">
        <source>LibreOffice did not finish within %n seconds</source>
        <translation>
            <numerusform>LibreOffice не закончил работу за %n секунду</numerusform>
            <numerusform>LibreOffice не закончил работу за %n секунды</numerusform>
            <numerusform>LibreOffice не закончил работу за %n секунд</numerusform>
        </translation>
    </message>
    <message>
        <source>LibreOffice ended abnormally</source>
        <translation>LibreOffice завершился аварийно</translation>
    </message>
    <message>
        <source>LibreOffice ended with status %1</source>
        <translation>LibreOffice завершился с кодом %1</translation>
    </message>
    <message>
        <source>--by: &quot;%1&quot; is not hour, day, product or register</source>
        <translation>--by: «%1» — не hour, day, product или register</translation>
    </message>
    <message>
        <source>--by and --totals exclude each other</source>
        <translation>--by и --totals исключают друг друга</translation>
    </message>
    <message>
        <source>Writes the registers&apos; reports kept in the journal beside GOODS_FILE
(tavrelok.reports in its folder) as CSV, separated by semicolons, to FILE.csv
or standard output. The text is UTF-8 and the header is
  time;register;report;kind;section;code;name;price;quantity;value
then one row a report, oldest first: the local time it arrived (ISO 8601 with
the offset), the register&apos;s factory number, item or short, and the report&apos;s
fields. An item report has kind, section, code, the goods&apos; name (from
GOODS_FILE, when it has the code), the price in roubles and the quantity in
the goods&apos; units: the register sends hundredths of a rouble and thousandths of
a unit, so 4250 is 42.50 and 1500 is 1.500 (a whole count, such as 2, for
piece goods). A short report has kind and value. The other fields are empty. A
report sent again because its Ack was lost is in the journal, and here, twice.
FILE.csv is written beside itself and renamed into place; as for export, it
may not be GOODS_FILE, one of its generations, the journal, or any file named
tavrelok.dat.

  --from DATE   only reports of that local day or later; a day is DD.MM.YYYY
                or YYYY-MM-DD
  --to DATE     only reports of that day or earlier (both ends included)
  --register N  only reports of the register with factory number N
  --totals      the totals of each day instead, per register, report, kind and
                code:
                  day;register;report;kind;code;name;count;quantity;amount;value
                quantity is the sum of the quantities, amount the sum in roubles
                of each report&apos;s price x quantity (rounded to the kopeck, as the
                till rounds a line), value the sum of the short reports&apos; values
  --by WHAT     the item reports&apos; sums instead, the totals the window charts:
                by hour of the day (00 to 23, over every day chosen), by day, by
                product (the largest amount first) or by register, each kind
                apart, as hour, day, code;name or register, then
                  kind;count;quantity;amount
                (quantity only by product; short reports are no sales)
  --excel       the form a spreadsheet in a Russian locale opens with a double
                click: Windows-1251, a decimal comma, товар or краткий, times as
                DD.MM.YYYY HH:MM:SS, and the header
    Время;ККМ;Отчет;Вид;Секция;Код;Товар;Цена, руб.;Количество;Значение
                or with --totals
    День;ККМ;Отчет;Вид;Код;Товар;Число;Количество;Сумма, руб.;Значение
</source>
        <translation>Записывает отчеты ККМ из журнала рядом с GOODS_FILE (tavrelok.reports в его
папке) в CSV через точку с запятой в FILE.csv или в стандартный вывод. Текст в
UTF-8, заголовок
  time;register;report;kind;section;code;name;price;quantity;value
и по строке на отчет, от старых к новым: местное время получения (ISO 8601 со
смещением), заводской номер ККМ, item или short и поля отчета. У отчета о
товаре это вид, секция, код, наименование товара (из GOODS_FILE, если там есть
этот код), цена в рублях и количество в единицах товара: ККМ присылает сотые
доли рубля и тысячные доли единицы, так что 4250 — это 42.50, а 1500 — 1.500
(у штучного товара целое число, например 2). У краткого отчета — вид и
значение. Остальные поля пусты. Отчет, присланный повторно из-за потерянного
подтверждения, есть в журнале и здесь дважды. FILE.csv пишется рядом с собой и
переименовывается на место; как и у export, это не может быть GOODS_FILE, один
из его прежних каталогов, журнал или любой файл с именем tavrelok.dat.

  --from DATE   только отчеты этого местного дня и позже; день пишется как
                ДД.ММ.ГГГГ или ГГГГ-ММ-ДД
  --to DATE     только отчеты этого дня и раньше (оба конца включены)
  --register N  только отчеты ККМ с заводским номером N
  --totals      вместо строк итоги каждого дня по ККМ, отчету, виду и коду:
                  day;register;report;kind;code;name;count;quantity;amount;value
                quantity — сумма количеств; amount — сумма в рублях: цена x
                количество каждого отчета, округленное до копейки, как касса
                округляет строку чека, сложенные вместе; value — сумма
                значений кратких отчетов
  --by WHAT     вместо строк суммы товарных отчетов, которые рисуют картины
                окна: по часу дня (от 00 до 23, за все выбранные дни), по дню,
                по товару (сначала наибольшая сумма) или по ККМ, каждый вид
                отдельно, в виде hour, day, code;name или register, затем
                  kind;count;quantity;amount
                (quantity только по товару; краткие отчеты — не продажи)
  --excel       вид, который электронная таблица в русской локали открывает
                двойным щелчком: Windows-1251, десятичная запятая, товар или
                краткий, время в виде ДД.ММ.ГГГГ ЧЧ:ММ:СС и заголовок
    Время;ККМ;Отчет;Вид;Секция;Код;Товар;Цена, руб.;Количество;Значение
                или с --totals
    День;ККМ;Отчет;Вид;Код;Товар;Число;Количество;Сумма, руб.;Значение
</translation>
    </message>
</context>
<context>
    <name>GoodsInput</name>
    <message>
        <source>the spreadsheet turned the barcode into a number and lost its digits; format the column as text, enter the barcodes again and save</source>
        <translation>электронная таблица превратила штрих-код в число и потеряла его цифры; задайте столбцу текстовый формат, введите штрих-коды заново и сохраните</translation>
    </message>
    <message>
        <source>not digits; a barcode is 0 to 9 only</source>
        <translation>не цифры; штрих-код состоит только из цифр 0–9</translation>
    </message>
    <message>
        <source>longer than 13 digits</source>
        <translation>длиннее 13 цифр</translation>
    </message>
    <message>
        <source>has a character outside Windows-1251</source>
        <translation>есть знак вне Windows-1251</translation>
    </message>
    <message>
        <source>contains a control character</source>
        <translation>есть управляющий знак</translation>
    </message>
    <message>
        <source>longer than 24 characters</source>
        <translation>длиннее 24 знаков</translation>
    </message>
    <message>
        <source>not a whole number from 0 to 32767</source>
        <translation>не целое число от 0 до 32767</translation>
    </message>
    <message>
        <source>a price is a whole number: the goods file keeps whole units</source>
        <translation>цена — целое число: файл товаров хранит цену в целых единицах</translation>
    </message>
    <message>
        <source>not a whole number from 0 to 2147483647</source>
        <translation>не целое число от 0 до 2147483647</translation>
    </message>
    <message>
        <source>not a count or a weight in whole thousandths, from 0 to 2147483647 of them</source>
        <translation>не число штук и не вес в целых тысячных, от 0 до 2147483647</translation>
    </message>
    <message>
        <source>not a whole number from 0 to 16</source>
        <translation>не целое число от 0 до 16</translation>
    </message>
    <message>
        <source>not a whole number from 0 to 99</source>
        <translation>не целое число от 0 до 99</translation>
    </message>
</context>
</TS>
