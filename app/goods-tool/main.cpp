#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <iostream>
#include <string>
#include <vector>

#include "goods-tool/goods_tool.h"

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    QCoreApplication app(argc, argv);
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
