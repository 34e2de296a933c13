// The window of one register, opened from the register menu: a caption and two closing buttons.
#pragma once

#include <QDialog>
#include <cstdint>

class QPushButton;

class TKKMDialog : public QDialog {
    Q_OBJECT

  public:
    // A modeless top-level window owned by parent, captioned "KKM: <number>".
    TKKMDialog(QWidget *parent, uint32_t number);

    QPushButton *Button(int id) const;
    uint32_t Number() const { return number_; }

  private:
    uint32_t number_;
    QPushButton *okButton_ = nullptr;
    QPushButton *cancelButton_ = nullptr;
};
