// Shared helpers of the tavrelok tests: a goods file in the test program's own directory,
// message boxes captured through the platform presenter, and a recording exchange front end.
#pragma once

#include <gtest/gtest.h>

#include <QListView>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/exchange_handlers.h"
#include "shell/goods_list.h"
#include "shell/main_window.h"
#include "shell/my_list.h"
#include "store/goods_file.h"

namespace apptest {

// One record, with the name and barcode given in UTF-8 and stored in Windows-1251.
GoodsRecord Record(int16_t code, const char *name, uint32_t price, uint32_t quantity, bool piece,
                   int16_t section = 0, int16_t group = 0, const char *barcode = "");

// Replaces the goods file with these records followed by `tail` stray bytes.
void WriteGoods(const std::vector<GoodsRecord> &records, size_t tail = 0);
std::string ReadGoodsBytes();
std::vector<GoodsRecord> ReadGoods();  // the whole records
// Removes the goods file with its previous generation and any staged or swapped copy.
void RemoveGoods();
bool GoodsExists();
// The previous generation beside the goods file ("" and false when there is none).
std::string ReadPreviousGoodsBytes();
bool PreviousGoodsExists();
bool StagedGoodsExists();
std::string GoodsBytes(const std::vector<GoodsRecord> &records);

// The goods file's folder moved for the life of the object (programPath points into `folder`).
class ProgramIn {
  public:
    explicit ProgramIn(const std::string &folder);
    ~ProgramIn();
    ProgramIn(const ProgramIn &) = delete;
    ProgramIn &operator=(const ProgramIn &) = delete;

  private:
    const char *saved_;
    std::string path_;
};

// Writes to regular files beyond `bytes` fail (EFBIG, with SIGXFSZ ignored) for the life of the
// object: a disk that fills up at a known point, without a mount.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool Ok() const { return ok_; }

  private:
    bool ok_ = false;
    uint64_t savedCur_ = 0;
    void (*savedHandler_)(int) = nullptr;
};

// A tmpfs of `bytes` mounted on a fresh folder, unmounted with the object. Mounting needs the
// right to; Reason() says why it is not there.
class SmallDisk {
  public:
    explicit SmallDisk(size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool Ok() const { return mounted_; }
    const std::string &Folder() const { return folder_; }
    const std::string &Reason() const { return reason_; }
    // Remounts it read-only: nothing in it can be written or created, not even by root.
    bool MakeReadOnly();

  private:
    std::string folder_;
    std::string reason_;
    bool mounted_ = false;
};

struct Box {
    std::string caption;
    std::string text;
    uint32_t flags;
};

// Captures kkm_message_box and kkm_message_beep for the life of the object.
class CapturedBoxes {
  public:
    CapturedBoxes();
    ~CapturedBoxes();
    CapturedBoxes(const CapturedBoxes &) = delete;
    CapturedBoxes &operator=(const CapturedBoxes &) = delete;

    std::vector<Box> boxes;
    std::vector<uint32_t> beeps;
    // Beeps and boxes in the order they came: "beep 16", "box Неверный ввод".
    std::vector<std::string> order;
};

// Records every call the main window routes to the exchange front end.
class FakeExchange : public TExchangeHandlers {
  public:
    explicit FakeExchange(std::vector<std::string> *log) : log_(log) {}

    void SelectPort(int16_t port) override;
    void CeComPort(int16_t port, TCommandEnabler &ce) override;
    void CmSendBase() override;
    void CeSendBase(TCommandEnabler &ce) override;
    void CmReceiveBase() override;
    void CeReceiveBase(TCommandEnabler &ce) override;
    int32_t EvLinkNotify(uint32_t code, intptr_t param) override;
    bool RunKkmNumbersDialog() override;
    void SetLinkStatus(int16_t phase, int16_t item) override;
    void RebuildKkmMenu() override;
    void OpenKkmWindow(int slot) override;
    bool ExchangeCommand(int) override { return false; }
    bool ExchangeCommandEnable(TCommandEnabler &) override { return false; }

    bool kkmDialogOk = true;
    int16_t checkedPort = 0;
    int16_t disabledPort = 0;
    int32_t linkAnswer = 1;
    std::function<void()> onSelectPort;

  private:
    std::vector<std::string> *log_;
};

// Types text into a widget key by key, as the keyboard would; also letters QTest has no key for.
void Type(QWidget *widget, const QString &text);

// Double-clicks a row of a list, showing its window first so that the row has a place.
void DoubleClickRow(QListView *list, int row);

// Runs `script` on the modal dialog that `open` brings up, then returns what `open` returned.
// The script must close the dialog; a watchdog closes it after a few seconds and fails the test.
template <class Dialog>
int WithModal(const std::function<int()> &open, const std::function<void(Dialog &)> &script);

// Implementation detail of WithModal: hands the active modal widget to the script once it
// runs; clearing *alive withdraws the script.
QWidget *ActiveModal();
void ScheduleOnModal(std::shared_ptr<bool> alive, std::function<void(QWidget *)> script);

template <class Dialog>
int WithModal(const std::function<int()> &open, const std::function<void(Dialog &)> &script) {
    auto alive = std::make_shared<bool>(true);
    bool ran = false;
    ScheduleOnModal(alive, [&](QWidget *w) {
        ran = true;
        auto *dialog = qobject_cast<Dialog *>(w);
        if (dialog == nullptr) {
            ADD_FAILURE() << "the expected modal dialog did not open";
            if (w) w->close();
            return;
        }
        script(*dialog);
    });
    const int result = open();
    *alive = false;
    EXPECT_TRUE(ran) << "no modal dialog ran";
    return result;
}

// Selects `row` of the goods list and opens it as the user does, running `script` on the modal
// dialog that comes up.
template <class Dialog>
void OpenRowDialog(TMainWin &win, int row, const std::function<void(Dialog &)> &script) {
    win.GoodsList->SetSelIndex(row);
    WithModal<Dialog>(
        [&] {
            OpenSelectedRow(win);
            return 0;
        },
        script);
}

}  // namespace apptest
