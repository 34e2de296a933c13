// "Подключение ККМ": the register factory numbers, one a line.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

class QPlainTextEdit;
class QPushButton;
class RegisterList;

// The leading decimal number of a line: blanks skipped, an optional sign, digits up to the first
// other character, computed in 32 bits with wrap-around (so "-1" is 0xFFFFFFFF); 0 without digits.
uint32_t ParseMachineNumber(const QString &line);

class TEnterKKM : public QDialog {
    Q_OBJECT

  public:
    TEnterKKM(QWidget *parent, RegisterList &registers);

    // Runs the dialog modally: 1 when it closed with OK, 2 with Cancel.
    int Execute();

    // Set-up: the numbers of the list, each on a line of its own.
    void FillNumberEdit();
    // The OK check: reads the lines back into the list (closing the register windows of the
    // entries read) and lets the dialog close.
    bool TakeNumbers();

    QPlainTextEdit *NumberEdit() const { return Edit; }
    QPushButton *Button(int id) const;

    void accept() override;
    void reject() override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void BuildFromTemplate();

    RegisterList &registers_;
    QPlainTextEdit *Edit = nullptr;
    QPushButton *okButton_ = nullptr;
    QPushButton *cancelButton_ = nullptr;
};
