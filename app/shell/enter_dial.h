// The goods entry dialog: adds a new goods item or changes the selected one.
#pragma once

#include <QDialog>
#include <cstdint>
#include <map>
#include <optional>

#include "store/goods_file.h"

class QLineEdit;
class QPushButton;
class TMainWin;

class TEnterDial : public QDialog {
    Q_OBJECT

  public:
    // newGoods: add a record at the end of the file; otherwise change the record of the main
    // window's selected goods row.
    TEnterDial(TMainWin *parent, bool newGoods);

    // Runs the dialog modally: 1 when it closed with OK (a record was written), 2 with Cancel.
    int Execute();

    // The acceptance: tests the fields in order and hands the record to the store. False keeps
    // the dialog open, after a message for the first bad field or a code that another record
    // has (silently when the file would not take the record).
    bool CanClose();

    // The position of the record this dialog wrote; NoGoodsPosition until it wrote one.
    int32_t WrittenPosition() const { return written_; }

    // The delete command of a changed record: asks, then removes the record from the goods file
    // and closes the dialog as OK, so that the list is rebuilt without its row. A record that
    // cannot be removed is said, and the dialog stays open.
    void DeleteRecord();

    QLineEdit *Edit(int id) const;
    QPushButton *Button(int id) const;

    void accept() override;
    void reject() override;

  private:
    void BuildFromTemplate();
    void SetupWindow();
    bool FieldError(int id);
    bool ConfirmDelete(const GoodsRecord &record);
    void SayWriteFailed();
    QString FieldText(int id, int maxChars) const;
    void FillField(int id, const QString &text);

    TMainWin *Parent;
    uint16_t NewGoods;
    int32_t written_ = NoGoodsPosition;
    // The code of the record shown, which may stay even when it is above what can be typed.
    std::optional<int16_t> shownCode_;
    std::map<int, QLineEdit *> edits_;
    std::map<int, QPushButton *> buttons_;
};
