#include <kkmplatform.h>

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <iostream>
#include <string>
#include <vector>

#include "goods-tool/goods_tool.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Its words are UTF-8, also on a Windows console.
    kkm_console_utf8();
    // In UTF-8, as the store takes paths; Qt reads them in full (on Windows from the wide
    // command line, where argv holds only what the ANSI code page can say).
    std::vector<std::string> args;
    for (const QString &a : QCoreApplication::arguments().mid(1)) args.push_back(a.toStdString());
    // The translation of the locale's language: beside the program in the build tree, or where
    // it is installed.
    QTranslator translator;
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString &folder :
         {here + "/translations", here + "/" + QStringLiteral(GOODS_TRANSLATIONS_FROM_BIN)}) {
        if (translator.load(QLocale(), "tavrelok-goods", "_", folder)) {
            QCoreApplication::installTranslator(&translator);
            break;
        }
    }
    const int status = RunGoodsTool(args, std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? status : GoodsToolFailed;
}
