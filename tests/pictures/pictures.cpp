// Pictures of the real program for the operator's guide: the main window and its dialogs, the
// restore list, the reports window with its charts and the registers' state window, on the
// offscreen platform, with a catalogue of a dozen goods, kept catalogues, a journal of reports,
// two registers of the substitute register on a pseudo-terminal and a third that never answers.
// Each window is grabbed as it is drawn and written as an 8-bit PNG.
//
//   tavrelok_pictures --list    the file names it makes, one a line
//   tavrelok_pictures FOLDER    makes them all in FOLDER
#include <kkm_journal.h>
#include <kkm_protocol.h>
#include <kkmlink.h>
#include <kvantor_sim.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "exchange/kkm_dialog.h"
#include "resources/resources.h"
#include "shell/app.h"
#include "shell/main_window.h"
#include "shell/message_bar.h"
#include "shell/my_list.h"
#include "shell/reports_window.h"
#include "shell/sales_chart.h"
#include "store/ansi_text.h"
#include "store/catalogue.h"
#include "store/goods_file.h"
#include "store/kept_registers.h"
#include "store/report_journal.h"

namespace {

constexpr uint32_t kRegisters[] = {1001, 1002};
constexpr uint32_t kSilentRegister = 1003;  // named, but no register answers it
constexpr int kUtcOffsetMinutes = 180;      // the shop's clock: Moscow time
const QDate kLastDay(2027, 1, 3);           // the last day of the journal
constexpr int kJournalDays = 34;            // from the first of December

struct Goods {
    int16_t code;
    const char *name;
    uint32_t price;     // in kopecks, as the shop types it
    uint32_t quantity;  // a count, or thousandths for weight goods
    bool piece;
    int16_t section;
    int16_t group;
    const char *barcode;
};

const Goods kGoods[] = {
    {1, "Хлеб Бородинский", 5490, 40, true, 1, 1, "4600123000013"},
    {2, "Батон нарезной", 4250, 35, true, 1, 1, "4600123000020"},
    {3, "Молоко 3,2% 1 л", 8990, 60, true, 2, 2, "4607001000037"},
    {4, "Кефир 1% 0,9 л", 7650, 24, true, 2, 2, "4607001000044"},
    {5, "Масло сливочное 82%", 18900, 20, true, 2, 3, "4607001000051"},
    {6, "Сыр Российский", 69900, 12500, false, 2, 3, ""},
    {7, "Сахар-песок", 8500, 50000, false, 3, 4, ""},
    {8, "Гречка ядрица 900 г", 11200, 30, true, 3, 4, "4601234000089"},
    {9, "Чай черный 100 пак.", 32900, 15, true, 3, 5, "4601234000096"},
    {10, "Яйцо С1 10 шт", 12990, 25, true, 4, 6, "4602345000101"},
    {11, "Яблоки Гренни", 15900, 30000, false, 5, 7, ""},
    {12, "Колбаса Докторская", 64900, 8000, false, 4, 6, ""},
};

GoodsRecord RecordOf(const Goods &g) {
    GoodsRecord r;
    r.code = g.code;
    const std::string name = QStringToAnsi(QString::fromUtf8(g.name), GoodsNameSize - 1);
    std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
    r.price = g.price;
    r.quantity = g.quantity;
    r.pieceGoods = g.piece ? 1 : 0;
    r.section = g.section;
    r.group = g.group;
    std::snprintf(r.barcode, sizeof r.barcode, "%s", g.barcode);
    return r;
}

std::vector<GoodsRecord> Catalogue(size_t count) {
    std::vector<GoodsRecord> records;
    for (size_t i = 0; i < count && i < std::size(kGoods); ++i)
        records.push_back(RecordOf(kGoods[i]));
    return records;
}

// The catalogue in force and three kept before it, as a shop's first days leave them: an
// import, a receive from a register, a product deleted.
bool WriteCatalogues() {
    const std::string path = GoodsFileName();
    if (!ReplaceGoodsFile(path, Catalogue(8), {GenerationOrigin::Kind::Import, "tovary.csv"}))
        return false;
    if (!ReplaceGoodsFile(path, Catalogue(10), {GenerationOrigin::Kind::Receive, "1001"}))
        return false;
    if (!ReplaceGoodsFile(path, Catalogue(std::size(kGoods) + 1),
                          {GenerationOrigin::Kind::Delete, "13"}))
        return false;
    return ReplaceGoodsFile(path, Catalogue(std::size(kGoods)),
                            {GenerationOrigin::Kind::Import, "tovary-dekabr.csv"});
}

// A small fixed generator, so that the journal is the same at every run.
uint32_t Next(uint32_t &state) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7fff;
}

Report Sale(uint32_t machine, const QDateTime &at, const Goods &g, int32_t quantity) {
    Report r;
    r.timeMs = at.toMSecsSinceEpoch();
    r.utcOffsetMinutes = kUtcOffsetMinutes;
    r.command = kkmjournal::kItemReport;
    r.kind = 1;
    r.machine = machine;
    r.section = static_cast<uint8_t>(g.section);
    r.code = g.code;
    r.price = static_cast<int32_t>(g.price);
    r.quantity = quantity;
    return r;
}

// Sales of the last weeks at both registers, busier at lunch and after work, and each day's
// closing short report.
bool WriteJournal() {
    const std::string journal = ReportJournalName();
    const QTimeZone zone(kUtcOffsetMinutes * 60);
    uint32_t state = 7;
    for (int d = kJournalDays - 1; d >= 0; --d) {
        const QDate day = kLastDay.addDays(-d);
        for (int hour = 8; hour < 21; ++hour) {
            const int busy = (hour >= 12 && hour < 14) || (hour >= 17 && hour < 20) ? 6 : 2;
            const int sales = busy + static_cast<int>(Next(state) % 3);
            for (int s = 0; s < sales; ++s) {
                const Goods &g = kGoods[Next(state) % std::size(kGoods)];
                const uint32_t machine = kRegisters[Next(state) % std::size(kRegisters)];
                const int32_t quantity = g.piece ? 1000 * static_cast<int32_t>(1 + Next(state) % 3)
                                                 : static_cast<int32_t>(250 + Next(state) % 1500);
                // In the order they came: each sale in its own part of the hour.
                const int minute = s * 60 / sales + static_cast<int>(Next(state) % (60 / sales));
                const QDateTime at(day, QTime(hour, minute, static_cast<int>(Next(state) % 60)),
                                   zone);
                if (!StoreReport(journal, Sale(machine, at, g, quantity))) return false;
            }
        }
        for (uint32_t machine : kRegisters) {
            Report r;
            r.timeMs = QDateTime(day, QTime(21, 5), zone).toMSecsSinceEpoch();
            r.utcOffsetMinutes = kUtcOffsetMinutes;
            r.command = kkmjournal::kShortReport;
            r.kind = 2;
            r.machine = machine;
            r.value = static_cast<uint16_t>(40 + Next(state) % 30);
            if (!StoreReport(journal, r)) return false;
        }
    }
    return true;
}

void Spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool WaitFor(const std::function<bool()> &done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string folder;

bool Save(QWidget *widget, const char *name) {
    QApplication::processEvents();
    const QImage image =
        widget->grab().toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    const std::string path = folder + "/" + name;
    if (!image.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "pictures: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s %dx%d\n", name, image.width(), image.height());
    return true;
}

// Runs `open`, which brings up a modal dialog, grabs the dialog once it is drawn (after
// `prepare`), and closes it.
bool SaveModal(const std::function<void()> &open, const std::function<void(QDialog &)> &prepare,
               const char *name) {
    bool saved = false;
    bool found = false;
    // The poll holds itself weakly: a strong hold would be a cycle that outlives this call, and
    // a timer still pending when it returns must find nothing to run.
    auto poll = std::make_shared<std::function<void()>>();
    const std::weak_ptr<std::function<void()>> weak = poll;
    *poll = [&, weak] {
        const auto self = weak.lock();
        if (!self) return;
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            QTimer::singleShot(20, *self);
            return;
        }
        found = true;
        prepare(*dialog);
        Spin(200);
        saved = Save(dialog, name);
        dialog->reject();
    };
    QTimer::singleShot(20, *poll);
    open();
    if (!found) std::fprintf(stderr, "pictures: no dialog for %s\n", name);
    return saved;
}

struct Picture {
    const char *name;
    bool (*make)(TMainWin &window);  // nullptr: made by the one before it, from the same window
};

bool MainWindow(TMainWin &window) {
    window.GoodsList->SetSelIndex(4);
    return Save(&window, "main-window.png");
}

bool EntryDialog(TMainWin &window) {
    window.GoodsList->SetSelIndex(4);  // the third product: the rows above are the two commands
    return SaveModal([&] { window.OpenSelectedRow(); }, [](QDialog &) {}, "entry-dialog.png");
}

bool NewGoodsDialog(TMainWin &window) {
    window.GoodsList->SetSelIndex(1);
    return SaveModal([&] { window.OpenSelectedRow(); }, [](QDialog &) {}, "new-goods-dialog.png");
}

bool RegistersDialog(TMainWin &window) {
    window.GoodsList->SetSelIndex(0);
    return SaveModal([&] { window.OpenSelectedRow(); }, [](QDialog &) {}, "registers-dialog.png");
}

bool RestoreList(TMainWin &window) {
    return SaveModal([&] { window.EvCommand(res::CmRestoreCatalogueId); },
                     [](QDialog &dialog) {
                         if (auto *list = dialog.findChild<QListWidget *>()) list->setCurrentRow(1);
                     },
                     "restore-list.png");
}

// The chart of the reports window alone, as `chart` shows it for `day`.
bool SaveChart(TReportsWindow &reports, const QDate &day, int chart, const char *name) {
    reports.DayBox()->setCurrentIndex(reports.DayBox()->findText(day.toString("dd.MM.yyyy")));
    reports.ChartBox()->setCurrentIndex(chart);
    Spin(200);
    // Every bar, however many the window has room for, and no more room than they take.
    TSalesChart *bars = reports.SalesChart();
    bars->resize(bars->width(), bars->sizeHint().height());
    return Save(bars, name);
}

bool ReportsWindow(TMainWin &window) {
    window.CmReports();
    auto *reports = window.findChild<TReportsWindow *>();
    if (reports == nullptr) return false;
    // The journal's last day (the registers report today too): its totals under the list, its
    // sales by hour in the chart, tall enough for every hour of the day.
    reports->DayBox()->setCurrentIndex(
        reports->DayBox()->findText(kLastDay.toString("dd.MM.yyyy")));
    reports->ChartBox()->setCurrentIndex(TReportsWindow::ChartHours);
    reports->resize(reports->width(), std::max(reports->height(), 900));
    Spin(300);
    bool saved = Save(reports, "reports-window.png");
    // A whole month: the December before.
    const QDate december(kLastDay.year() - 1, 12, 31);
    saved = SaveChart(*reports, december, TReportsWindow::ChartDays, "chart-days.png") && saved;
    saved = SaveChart(*reports, kLastDay, TReportsWindow::ChartProductsByAmount,
                      "chart-products.png") &&
            saved;
    saved = SaveChart(*reports, kLastDay, TReportsWindow::ChartRegisters, "chart-registers.png") &&
            saved;
    reports->close();
    return saved;
}

// The menu "&1 Связь с ККМ" as it drops down.
bool LinkMenu(TMainWin &window) {
    QMenu *menu =
        window.menuBar()->actions().value(0) ? window.menuBar()->actions()[0]->menu() : nullptr;
    if (menu == nullptr) return false;
    menu->popup(window.mapToGlobal(QPoint(0, window.menuBar()->height())));
    Spin(200);
    const bool saved = Save(menu, "link-menu.png");
    menu->hide();
    return saved;
}

// The first register's window, from "&2 Управление ККМ".
bool RegisterWindow(TMainWin &window) {
    const QList<QAction *> items = window.KkmMenu()->actions();
    if (items.isEmpty()) return false;
    items[0]->trigger();
    TKKMDialog *dialog = nullptr;
    WaitFor(
        [&] {
            for (TKKMDialog *d : window.findChildren<TKKMDialog *>())
                if (d && d->isVisible()) dialog = d;
            return dialog != nullptr;
        },
        3000);
    if (dialog == nullptr) return false;
    Spin(200);
    const bool saved = Save(dialog, "register-window.png");
    dialog->reject();
    return saved;
}

// "Состояние ККМ" after a changes send to the first register, with the third one silent.
bool StateWindow(TMainWin &window) {
    window.EvCommand(res::CmSendChangesId);
    const QString done =
        QString::asprintf(res::LoadString(res::IdsChangesDone), 1001ul, 0).section(':', 0, 0);
    if (!WaitFor([&] { return window.MessageBar->GetText().startsWith(done); }, 30000)) {
        std::fprintf(stderr, "pictures: the changes send did not end (bar: %s)\n",
                     window.MessageBar->GetText().toUtf8().constData());
        return false;
    }
    window.EvCommand(res::CmKkmStateId);
    QWidget *state = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("kkmStateWindow") && w->isVisible()) state = w;
    auto *table = state ? state->findChild<QTableWidget *>() : nullptr;
    if (table == nullptr) return false;
    const QString noLink =
        QString::fromUtf8(res::LoadString(res::IdsStateNoLink)).section(' ', 0, 1);
    const bool silent = WaitFor(
        [&] {
            for (int row = 0; row < table->rowCount(); ++row)
                if (table->item(row, 1) && table->item(row, 1)->text().startsWith(noLink))
                    return true;
            return false;
        },
        10000);
    if (!silent) {
        std::fprintf(stderr, "pictures: register %u is not shown silent\n", kSilentRegister);
        return false;
    }
    // Wide enough for every column, the last load's text too.
    table->selectRow(1);  // the register still to be loaded: its commands are the ones to use
    state->resize(std::min(1200, table->horizontalHeader()->length() + 60), state->height());
    Spin(300);
    const bool saved = Save(state, "state-window.png");
    state->close();
    return saved;
}

const Picture kPictures[] = {
    {"main-window.png", MainWindow},
    {"link-menu.png", LinkMenu},
    {"registers-dialog.png", RegistersDialog},
    {"register-window.png", RegisterWindow},
    {"new-goods-dialog.png", NewGoodsDialog},
    {"entry-dialog.png", EntryDialog},
    {"restore-list.png", RestoreList},
    {"reports-window.png", ReportsWindow},
    {"chart-days.png", nullptr},
    {"chart-products.png", nullptr},
    {"chart-registers.png", nullptr},
    {"state-window.png", StateWindow},
};

int Make() {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "pictures: no temporary directory\n");
        return 1;
    }
    static std::string program;
    program = dir.path().toStdString() + "/tavrelok";
    programPath = program.c_str();
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    if (!WriteCatalogues() || !WriteJournal()) {
        std::fprintf(stderr, "pictures: cannot write the catalogue folder\n");
        return 1;
    }
    KeptRegisters kept;
    kept.numbers.assign(std::begin(kRegisters), std::end(kRegisters));
    kept.numbers.push_back(kSilentRegister);
    if (!WriteKeptRegisters(KeptRegistersFileName(), kept)) {
        std::fprintf(stderr, "pictures: cannot write %s\n", KeptRegistersFileName().c_str());
        return 1;
    }

    kvsim::Options options;
    options.numbers.assign(std::begin(kRegisters), std::end(kRegisters));
    // Each register has a report to give now and then, so that it answers its polls.
    options.reportCount = 100000;
    options.reportEvery = std::chrono::milliseconds(700);
    kvsim::Register reg(options);
    std::string error;
    if (!reg.Start(&error)) {
        std::fprintf(stderr, "pictures: kvantor-sim: %s\n", error.c_str());
        return 1;
    }
    qputenv("KKM_COM2", reg.DevicePath().c_str());
    qputenv("KKM_FAST_SEND", "1");
    for (const char *name : {"KKM_COM1", "KKM_COM3", "KKM_COM4"})
        qputenv(name, "/nonexistent/tavrelok-pictures");

    int failed = 0;
    {
        TMainWin window;
        TExchange *exchange = MakeExchange(window);
        // A shop's minute of silence, made short so that the silent register shows at once.
        exchange->SetSilenceLimit(std::chrono::milliseconds(1500));
        window.SetupWindow();
        window.show();
        // The registers answer their polls: the bottom bar lists them.
        const QString idle =
            QString::fromUtf8(res::LoadString(res::IdsIdlePrefix)) + "1001 1002 1003";
        if (!WaitFor([&] { return window.MessageBar->GetText().startsWith(idle); }, 10000) ||
            !WaitFor([&] { return reg.CountFrames(kvsim::Direction::FromPc, kkm::kPoll) > 4; },
                     10000)) {
            std::fprintf(stderr, "pictures: the registers did not answer (bar: %s)\n",
                         window.MessageBar->GetText().toUtf8().constData());
            return 1;
        }
        for (const Picture &p : kPictures) {
            if (p.make != nullptr && !p.make(window)) {
                std::fprintf(stderr, "pictures: %s not made\n", p.name);
                ++failed;
            }
        }
        window.hide();
    }
    WEP(0);
    reg.Stop();
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const Picture &p : kPictures) std::printf("%s\n", p.name);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: tavrelok_pictures --list | FOLDER\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    folder = argv[1];
    // The program's own application object: Qt's buttons in Russian, its message boxes.
    TApp app(argc, argv);
    return Make();
}
