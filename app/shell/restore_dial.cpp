/*
 * Lists the kept generations of the goods file, lets the operator pick one and puts it back as the
 * catalogue. RestoreCatalogue drives it: it reads the generations, hands them to the dialog, and
 * after a confirmed choice calls RestoreGeneration, reloads the goods list and reports in the
 * message bar. The dialog's rows stand in the same order as its vector, so a row number is also
 * the index of its generation. Damage is answered at two points, in the dialog for a generation
 * already marked and after the restore for one found bad only then.
 */
#include "shell/restore_dial.h"

#include <kkmplatform.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "resources/resources.h"
#include "shell/fixed_font.h"
#include "shell/goods_list.h"
#include "shell/main_window.h"
#include "shell/message_bar.h"
#include "shell/my_list.h"
#include "store/c_locale.h"
#include "store/catalogue.h"
#include "store/dates.h"
#include "store/goods_file.h"

namespace {

// In the one form the operator reads dates in, here and in the tool's history.
std::string LocalTime(int64_t time) {
    return OperatorClockText(time);
}

// Incompleteness is tested before the kind, so a generation cut short says so whatever its origin.
// The detail pointer borrows from g and is used only within this call.
std::string OriginText(const Generation &g) {
    const char *detail = g.origin.detail.c_str();
    if (g.incomplete) return FormatC(res::LoadString(res::IdsOriginIncomplete), detail);
    switch (g.origin.kind) {
        case GenerationOrigin::Kind::Receive:
            return FormatC(res::LoadString(res::IdsOriginReceive), detail);
        case GenerationOrigin::Kind::Import:
            return FormatC(res::LoadString(res::IdsOriginImport), detail);
        case GenerationOrigin::Kind::Restore:
            return res::LoadString(res::IdsOriginRestore);
        case GenerationOrigin::Kind::Delete:
            return FormatC(res::LoadString(res::IdsOriginDelete), detail);
        case GenerationOrigin::Kind::Older:
            return res::LoadString(res::IdsOriginOlder);
    }
    // Reached only by a kind outside the cases above; the row then simply has no origin text.
    return {};
}

// A damaged generation chosen: it cannot be restored, and the catalogue stays.
void SayDamaged(const Generation &g) {
    kkm_message_beep(KKM_BEEP_STOP);
    const std::string text =
        FormatC(res::LoadString(res::IdsRestoreDamaged), LocalTime(g.time).c_str());
    kkm_message_box("", text.c_str(), KKM_MB_OK | KKM_MB_ICONSTOP);
}

}  // namespace

// The time is padded to 19 characters and the count right-aligned in 8, so a count of 1234 gets
// four spaces before it. The columns line up only in a fixed-width font, which is why the list and
// its header both set one.
QString GenerationRowText(const Generation &g) {
    // A damaged one has no count that can be trusted.
    const std::string count = g.damaged ? "-" : std::to_string(g.count);
    std::string text =
        FormatC("%-19s %8s  ", LocalTime(g.time).c_str(), count.c_str()) + OriginText(g);
    if (g.damaged) text += res::LoadString(res::IdsRestoreDamagedRow);
    return QString::fromStdString(text);
}

// Rows are added in vector order and must stay so, because Chosen and accept index generations_ by
// the current row.
TRestoreDial::TRestoreDial(QWidget *parent, std::vector<Generation> generations)
    : QDialog(parent), generations_(std::move(generations)) {
    setWindowTitle(QString::fromUtf8(res::LoadString(res::IdsRestoreCaption)));
    auto *layout = new QVBoxLayout(this);
    auto *header = new QLabel(QString::fromUtf8(res::LoadString(res::IdsRestoreHeader)));
    header->setFont(FixedSystemFont());
    layout->addWidget(header);
    list_ = new QListWidget;
    list_->setFont(FixedSystemFont());
    for (const Generation &g : generations_) list_->addItem(GenerationRowText(g));
    // Starts on the first row, so that the default button has a generation to act on at once.
    list_->setCurrentRow(0);
    // The hint is the width of the widest row; the 40 pixels more leave room around it.
    list_->setMinimumWidth(list_->sizeHintForColumn(0) + 40);
    layout->addWidget(list_);
    auto *buttons = new QDialogButtonBox;
    restore_ = buttons->addButton(QString::fromUtf8(res::LoadString(res::IdsRestoreButton)),
                                  QDialogButtonBox::AcceptRole);
    restore_->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &TRestoreDial::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TRestoreDial::reject);
    // A double click takes the same path as the button, confirmation included.
    connect(list_, &QListWidget::itemDoubleClicked, this, &TRestoreDial::accept);
    layout->addWidget(buttons);
}

// A highlighted row counts only after the dialog was accepted; before that, or after Cancel, the
// result is null. The pointer leads into generations_, so it must not outlive the dialog.
const Generation *TRestoreDial::Chosen() const {
    const int row = list_->currentRow();
    if (result() != QDialog::Accepted || row < 0 || row >= static_cast<int>(generations_.size()))
        return nullptr;
    return &generations_[static_cast<size_t>(row)];
}

void TRestoreDial::accept() {
    const int row = list_->currentRow();
    // With no current row there is nothing to confirm, and the dialog stays open.
    if (row < 0 || row >= static_cast<int>(generations_.size())) return;
    const Generation &g = generations_[static_cast<size_t>(row)];
    // Said at once, and the list stays open for another choice.
    if (g.damaged) return SayDamaged(g);
    const std::string text = FormatC(res::LoadString(res::IdsRestoreConfirm),
                                     LocalTime(g.time).c_str(), static_cast<long long>(g.count));
    // No is the default answer, so a stray Enter does not replace the catalogue.
    const auto answer = QMessageBox::question(this, windowTitle(), QString::fromUtf8(text),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Only the base class's accept sets the Accepted result and ends exec; leaving it out on the
    // other paths is what keeps the dialog open.
    if (answer == QMessageBox::Yes) QDialog::accept();
}

void RestoreCatalogue(TMainWin &window) {
    const std::string goods = GoodsFileName();
    std::vector<Generation> generations = ListGenerations(goods);
    if (generations.empty()) {
        kkm_message_box("", res::LoadString(res::IdsRestoreNone),
                        KKM_MB_OK | KKM_MB_ICONINFORMATION);
        return;
    }
    // The vector is moved into the dialog, so from here on the generations are reached only
    // through Chosen.
    TRestoreDial dialog(&window, std::move(generations));
    if (dialog.exec() != QDialog::Accepted || !dialog.Chosen()) return;
    const Generation chosen = *dialog.Chosen();
    const int error = RestoreGeneration(goods, chosen.id);
    // The dialog refuses generations already marked damaged; this catches one that turns out
    // damaged only when it is read for the restore.
    if (error == DamagedGeneration) return SayDamaged(chosen);
    if (error != 0) {
        kkm_message_beep(KKM_BEEP_STOP);
        const std::string text =
            FormatC(res::LoadString(res::IdsWriteFailedBecause), res::WriteFailureReason(error));
        kkm_message_box("", text.c_str(), KKM_MB_OK | KKM_MB_ICONSTOP);
        return;
    }
    // The list still shows the catalogue that was replaced, so it is loaded again before success
    // is reported.
    LoadGoods(*window.GoodsList, NoGoodsPosition);
    window.MessageBar->SetText(QString::fromStdString(
        FormatC(res::LoadString(res::IdsRestoreDone), LocalTime(chosen.time).c_str(),
                static_cast<long long>(chosen.count))));
}
