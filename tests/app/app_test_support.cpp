#include "app_test_support.h"

#include <kkmplatform.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "store/ansi_text.h"
#include "store/catalogue.h"

namespace apptest {

GoodsRecord Record(int16_t code, const char *name, uint32_t price, uint32_t quantity, bool piece,
                   int16_t section, int16_t group, const char *barcode) {
    GoodsRecord r;
    r.code = code;
    const std::string ansiName = QStringToAnsi(QString::fromUtf8(name), GoodsNameSize);
    std::memcpy(r.name, ansiName.data(), std::min(ansiName.size(), GoodsNameSize));
    r.price = price;
    r.quantity = quantity;
    r.pieceGoods = piece ? 1 : 0;
    r.section = section;
    r.group = group;
    std::strncpy(r.barcode, barcode, GoodsBarcodeSize);
    return r;
}

void WriteGoods(const std::vector<GoodsRecord> &records, size_t tail) {
    std::ofstream out(GoodsFileName(), std::ios::binary | std::ios::trunc);
    for (const GoodsRecord &r : records) {
        uint8_t bytes[GoodsRecordSize];
        EncodeGoodsRecord(r, bytes);
        out.write(reinterpret_cast<const char *>(bytes), sizeof bytes);
    }
    for (size_t i = 0; i < tail; ++i) out.put(static_cast<char>(0x5A));
    ASSERT_TRUE(out.good());
}

std::string ReadGoodsBytes() {
    std::ifstream in(GoodsFileName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<GoodsRecord> ReadGoods() {
    const std::string bytes = ReadGoodsBytes();
    std::vector<GoodsRecord> records;
    for (size_t at = 0; at + GoodsRecordSize <= bytes.size(); at += GoodsRecordSize) {
        uint8_t raw[GoodsRecordSize];
        std::memcpy(raw, bytes.data() + at, GoodsRecordSize);
        records.push_back(DecodeGoodsRecord(raw));
    }
    return records;
}

void RemoveGoods() {
    const std::string name = GoodsFileName();
    for (const char *suffix : {"", ".prev", ".new", ".swap", ".prev.new", ".swap.new"})
        std::remove((name + suffix).c_str());
}

bool GoodsExists() {
    return std::ifstream(GoodsFileName()).good();
}

std::string ReadPreviousGoodsBytes() {
    std::ifstream in(PreviousGoodsFileName(GoodsFileName()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PreviousGoodsExists() {
    return access(PreviousGoodsFileName(GoodsFileName()).c_str(), F_OK) == 0;
}

bool StagedGoodsExists() {
    return access((GoodsFileName() + ".new").c_str(), F_OK) == 0;
}

std::string GoodsBytes(const std::vector<GoodsRecord> &records) {
    std::string bytes;
    for (const GoodsRecord &r : records) {
        uint8_t b[GoodsRecordSize];
        EncodeGoodsRecord(r, b);
        bytes.append(reinterpret_cast<const char *>(b), sizeof b);
    }
    return bytes;
}

ProgramIn::ProgramIn(const std::string &folder) : saved_(programPath), path_(folder + "/tavrelok") {
    programPath = path_.c_str();
}

ProgramIn::~ProgramIn() {
    programPath = saved_;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < bytes) return;
    savedCur_ = limit.rlim_cur;
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!ok_) std::signal(SIGXFSZ, savedHandler_);
}

FileSizeLimit::~FileSizeLimit() {
    if (!ok_) return;
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = savedCur_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, savedHandler_);
}

SmallDisk::SmallDisk(size_t bytes) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrelok-disk-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        reason_ = std::string("no folder to mount on: ") + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        reason_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    if (!folder_.empty()) rmdir(folder_.c_str());
}

bool SmallDisk::MakeReadOnly() {
    return mounted_ && mount(nullptr, folder_.c_str(), nullptr,
                             MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

namespace {

int CaptureBox(void *context, const char *caption, const char *text, uint32_t flags) {
    auto *self = static_cast<CapturedBoxes *>(context);
    self->boxes.push_back({caption ? caption : "", text ? text : "", flags});
    self->order.push_back(std::string("box ") + (text ? text : ""));
    return KKM_IDOK;
}

void CaptureBeep(void *context, uint32_t type) {
    auto *self = static_cast<CapturedBoxes *>(context);
    self->beeps.push_back(type);
    self->order.push_back("beep " + std::to_string(type));
}

}  // namespace

CapturedBoxes::CapturedBoxes() {
    const KkmPresenter presenter{&CaptureBox, &CaptureBeep, this};
    kkm_set_presenter(&presenter);
}

CapturedBoxes::~CapturedBoxes() {
    // Back to a presenter that records nothing but never opens a window either.
    kkm_set_presenter(nullptr);
}

FakeExchange::FakeExchange(TMainWin &window, std::vector<std::string> *log) : log_(log) {
    window.SetExchange({
        .selectPort =
            [this](int16_t port) {
                log_->push_back("SelectPort " + std::to_string(port));
                if (onSelectPort) onSelectPort();
            },
        .runKkmNumbersDialog =
            [this] {
                log_->push_back("RunKkmNumbersDialog");
                return kkmDialogOk;
            },
        .setLinkStatus =
            [this](int16_t phase, int16_t item) {
                log_->push_back("SetLinkStatus " + std::to_string(phase) + " " +
                                std::to_string(item));
            },
        .rebuildKkmMenu = [this] { log_->push_back("RebuildKkmMenu"); },
    });
}

void Type(QWidget *widget, const QString &text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

void DoubleClickRow(QListView *list, int row) {
    QWidget *window = list->window();
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) ADD_FAILURE() << "the window was not exposed";
    const QRect place = list->visualRect(list->model()->index(row, 0));
    if (place.isEmpty()) ADD_FAILURE() << "row " << row << " has no place on screen";
    // The order a real pointer gives: press, release, press, double click, release.
    const QPoint at = place.center();
    QWidget *viewport = list->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dbl);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

QWidget *ActiveModal() {
    return QApplication::activeModalWidget();
}

void ScheduleOnModal(std::shared_ptr<bool> alive, std::function<void(QWidget *)> script) {
    // Polls until the dialog's own loop runs, then hands it over once.
    auto *poll = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, ticks, alive, script] {
        if (!*alive) {
            poll->stop();
            poll->deleteLater();
            return;
        }
        QWidget *modal = ActiveModal();
        if (modal == nullptr && ++*ticks < 500) return;
        poll->stop();
        poll->deleteLater();
        script(modal);
        // Watchdog: a script that leaves the dialog open must not hang the test.
        if (QWidget *still = ActiveModal()) {
            QTimer::singleShot(5000, still, [still] {
                ADD_FAILURE() << "the dialog stayed open after the script";
                if (auto *d = qobject_cast<QDialog *>(still)) d->reject();
            });
        }
    });
    poll->start(10);
}

}  // namespace apptest
