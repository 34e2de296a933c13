// "Восстановить каталог": the generations kept beside the goods file, and the one the operator
// puts back after a confirmation.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <vector>

#include "store/generations.h"

class QListWidget;
class QPushButton;
class TMainWin;

// One line of the list: the time kept, the record count and where it came from; a damaged one
// says so.
QString GenerationRowText(const Generation &generation);

class TRestoreDial : public QDialog {
    Q_OBJECT

  public:
    TRestoreDial(QWidget *parent, std::vector<Generation> generations);

    // The generation chosen, once the dialog was accepted.
    const Generation *Chosen() const;

    QListWidget *List() const { return list_; }
    QPushButton *RestoreButton() const { return restore_; }

    // Asks for the confirmation first; closes with the choice only on yes. A damaged generation
    // is refused with a box, and the dialog stays.
    void accept() override;

  private:
    std::vector<Generation> generations_;
    QListWidget *list_ = nullptr;
    QPushButton *restore_ = nullptr;
};

// The command: runs the dialog, restores the chosen generation (the catalogue in force becomes a
// generation first) and shows the catalogue restored, or says why it could not be.
void RestoreCatalogue(TMainWin &window);
