// "Состояние ККМ": one row a named register, with its line, when it last answered a poll and
// last reported, what its image says it holds against the catalogue, and its last load; the
// buttons start a changes send, a whole send or a reconciliation for the selected register.
//
// It follows what the exchange tells it and asks the line nothing itself: the exchange makes it
// on the registers' states, their list and the sends, and calls RefreshSoon and ImagesChanged. The
// images and the catalogue are read when the window opens, when a transfer ends and when the
// operator comes back to the window (the catalogue may have been edited meanwhile), never on a
// timer.
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <vector>

class QPushButton;
class QTableWidget;
class RegisterList;
class RegisterSends;
class RegisterStates;

class TKkmStateWindow : public QWidget {
    Q_OBJECT

  public:
    // The object name that finds it: "kkmStateWindow".
    TKkmStateWindow(QWidget *parent, const RegisterStates &states, const RegisterList &registers,
                    RegisterSends &sends);

    // What it shows has changed (a register answered, reported, fell silent, the line went or
    // came back, the list changed): redrawn shortly, once for a burst.
    void RefreshSoon();
    // A transfer has ended: what a register holds may have changed.
    void ImagesChanged();

    QTableWidget *Table() const { return table_; }
    // res::CmSendChangesId, CmSendBaseId or CmReconcileId.
    QPushButton *Button(int id) const;
    // The items register `number` is still to be sent (not loaded, or changed since), as the
    // images were last read.
    std::vector<uint16_t> ToSend(uint32_t number) const;
    // Opens the list of what register `number` is still to be sent, modal.
    void ShowToSend(uint32_t number);
    // How often the images and the catalogue have been read: each read is for a change.
    int ImageReads() const { return imageReads_; }

    enum Column { ColNumber, ColLine, ColAnswered, ColReported, ColLoaded, ColToSend, ColLastLoad };

  protected:
    void changeEvent(QEvent *event) override;

  private:
    struct Held {
        int loaded = 0;  // items the register holds, by its image
        std::vector<uint16_t> toSend;
    };
    void ReadImages();
    void Refresh();
    void Command(int id);
    uint32_t Selected() const;
    void Enable();

    const RegisterStates &states_;
    const RegisterList &registers_;
    RegisterSends &sends_;
    QTableWidget *table_ = nullptr;
    std::map<int, QPushButton *> buttons_;
    std::map<uint32_t, Held> held_;
    bool refreshDue_ = false;
    int imageReads_ = 0;
};
