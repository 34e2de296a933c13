// The tool's words. They are written in English in the code; Qt's translations put them into
// the operator's language: lupdate collects every Goods::tr and QT_TRANSLATE_NOOP("Goods", ...)
// into app/goods-tool/translations, and the program loads the catalogue of its locale.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <string>

class Goods {
    Q_DECLARE_TR_FUNCTIONS(Goods)
  public:
    // A text marked with QT_TRANSLATE_NOOP("Goods", ...), in the operator's language.
    static std::string Marked(const char *text) { return tr(text).toStdString(); }
};

// A reason of the store's field rules in the operator's language.
inline std::string FieldReason(const std::string &reason) {
    return QCoreApplication::translate("GoodsInput", reason.c_str()).toStdString();
}

inline QString Q(const std::string &text) {
    return QString::fromStdString(text);
}
