// The window of one register, opened from the register menu: a caption, two closing buttons,
// the register's own commands (send the base, send the changes, receive the base, reconcile its
// image with it) and when the reconciliation is wanted.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <vector>

class QPushButton;

class TKKMDialog : public QDialog {
    Q_OBJECT

  public:
    // A modeless top-level window owned by parent, captioned "KKM: <number>".
    TKKMDialog(QWidget *parent, uint32_t number);

    QPushButton *Button(int id) const;
    uint32_t Number() const { return number_; }
    // Called with the command's id (res::CmSendBaseId, CmSendChangesId, CmReceiveBaseId,
    // CmReconcileId) when one of the register's buttons is pressed.
    void OnCommand(std::function<void(int)> command) { command_ = std::move(command); }

  private:
    uint32_t number_;
    QPushButton *okButton_ = nullptr;
    QPushButton *cancelButton_ = nullptr;
    std::vector<QPushButton *> commandButtons_;
    std::function<void(int)> command_;
};
