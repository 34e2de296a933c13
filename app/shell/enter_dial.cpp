#include "shell/enter_dial.h"

#include <kkmplatform.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

#include "resources/resources.h"
#include "shell/dialog_template.h"
#include "shell/main_window.h"
#include "shell/my_list.h"
#include "store/ansi_text.h"
#include "store/c_locale.h"
#include "store/goods_file.h"
#include "store/goods_input.h"

TEnterDial::TEnterDial(TMainWin *parent, bool newGoods)
    : QDialog(parent), Parent(parent), NewGoods(newGoods ? 1 : 0) {
    setWindowTitle(QString::fromUtf8(
        res::LoadString(newGoods ? res::IdsNewGoodsCaption : res::IdsChangeGoodsCaption)));
    BuildFromTemplate();
    SetupWindow();
}

void TEnterDial::BuildFromTemplate() {
    SetModalDialogFrame(this);
    const res::DialogTemplate &t = res::Dialog1;
    const TDialogUnits du =
        BuildTemplateControls(this, t, [this](const res::DialogControl &c) -> QWidget * {
            switch (c.kind) {
                case res::ControlKind::Label:
                case res::ControlKind::LabelCentred:
                case res::ControlKind::LabelRight: {
                    auto *label = new QLabel(QString::fromUtf8(c.text), this);
                    const Qt::Alignment across =
                        c.kind == res::ControlKind::LabelCentred ? Qt::AlignHCenter
                        : c.kind == res::ControlKind::LabelRight ? Qt::AlignRight
                                                                 : Qt::AlignLeft;
                    label->setAlignment(across | Qt::AlignTop);
                    return label;
                }
                case res::ControlKind::Edit: {
                    auto *edit = new QLineEdit(this);
                    if (c.textLimit > 0) edit->setMaxLength(c.textLimit);
                    edits_[c.id] = edit;
                    return edit;
                }
                case res::ControlKind::DefButton:
                case res::ControlKind::Button:
                    return buttons_[c.id] = NewTemplateButton(this, c);
                case res::ControlKind::MultiLineEdit:
                    break;
            }
            return nullptr;
        });
    setFixedSize(du.X(t.cx), du.Y(t.cy));
    Edit(res::NameEditId)->setFocus();
}

QLineEdit *TEnterDial::Edit(int id) const {
    const auto it = edits_.find(id);
    return it == edits_.end() ? nullptr : it->second;
}

QPushButton *TEnterDial::Button(int id) const {
    const auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

void TEnterDial::FillField(int id, const QString &text) {
    QLineEdit *edit = Edit(id);
    // The limit holds for typing; a stored value that is longer (a register may send any
    // 16- or 32-bit number) is shown whole, not cut.
    if (text.size() > edit->maxLength()) edit->setMaxLength(static_cast<int>(text.size()));
    edit->setText(text);
}

void TEnterDial::SetupWindow() {
    TMyList &list = *Parent->GoodsList;
    const int row = list.GetSelIndex();
    if (row < 2) return;
    GoodsFile file = OpenGoodsFile("rb");
    if (!file) return;
    GoodsRecord r;
    if (!ReadGoodsRecordAt(file.get(), list.GetItemData(row), r)) return;
    FillField(res::NameEditId, AnsiToQString(GoodsName(r)));
    FillField(res::CodeEditId, QString::fromStdString(FormatC("%d", static_cast<int>(r.code))));
    FillField(res::GroupEditId, QString::fromStdString(FormatC("%d", static_cast<int>(r.group))));
    FillField(res::SectionEditId,
              QString::fromStdString(FormatC("%d", static_cast<int>(r.section))));
    FillField(res::PriceEditId,
              QString::fromStdString(FormatC("%lu", static_cast<unsigned long>(r.price))));
    FillField(
        res::QuantityEditId,
        QString::fromStdString(r.pieceGoods ? FormatC("%lu", static_cast<unsigned long>(r.quantity))
                                            : FormatC("%1.3f", r.quantity / 1000.0)));
    FillField(res::BarcodeEditId, AnsiToQString(GoodsBarcode(r)));
}

int TEnterDial::Execute() {
    return exec();
}

void TEnterDial::accept() {
    if (CanClose()) done(res::IdOk);
}

void TEnterDial::reject() {
    done(res::IdCancel);
}

QString TEnterDial::FieldText(int id, int maxChars) const {
    return Edit(id)->text().left(maxChars);
}

bool TEnterDial::FieldError(int id) {
    kkm_message_beep(KKM_BEEP_STOP);
    kkm_message_box("", res::LoadString(res::IdsBadInput), KKM_MB_OK | KKM_MB_ICONSTOP);
    QLineEdit *edit = Edit(id);
    edit->selectAll();
    edit->setFocus();
    return false;
}

bool TEnterDial::CanClose() {
    // Number fields are read whole: a longer stored value must fail its range, not be cut to
    // the field's width.
    constexpr int kNumberChars = 99;
    const auto code = ParseGoodsCode(FieldText(res::CodeEditId, kNumberChars).toStdString());
    if (!code) return FieldError(res::CodeEditId);
    const QString name =
        TrimGoodsName(FieldText(res::NameEditId, static_cast<int>(GoodsNameChars)));
    const auto price = ParseGoodsPrice(FieldText(res::PriceEditId, kNumberChars).toStdString());
    if (!price) return FieldError(res::PriceEditId);
    const auto quantity =
        ParseGoodsQuantity(FieldText(res::QuantityEditId, kNumberChars).toStdString());
    if (!quantity) return FieldError(res::QuantityEditId);
    const auto section =
        ParseGoodsSection(FieldText(res::SectionEditId, kNumberChars).toStdString());
    if (!section) return FieldError(res::SectionEditId);
    const auto group = ParseGoodsGroup(FieldText(res::GroupEditId, kNumberChars).toStdString());
    if (!group) return FieldError(res::GroupEditId);

    GoodsRecord record;
    record.code = *code;
    const std::string ansiName = QStringToAnsi(name, GoodsNameChars);
    std::memcpy(record.name, ansiName.data(), ansiName.size());
    record.price = *price;
    record.quantity = quantity->quantity;
    record.pieceGoods = quantity->pieceGoods;
    record.section = *section;
    record.group = *group;
    const std::string barcode = QStringToAnsi(
        FieldText(res::BarcodeEditId, static_cast<int>(GoodsBarcodeChars)), GoodsBarcodeChars);
    std::memcpy(record.barcode, barcode.data(), barcode.size());

    int32_t position = NoGoodsPosition;
    if (!NewGoods) {
        const TMyList &list = *Parent->GoodsList;
        const int row = list.GetSelIndex();
        // The fixed rows carry 0 as their data: without a goods row there is nothing to change,
        // and writing would clobber the record at position 0.
        if (row < 2) return false;
        position = list.GetItemData(row);
    }
    switch (StoreGoodsRecord(record, position, &written_)) {
        case GoodsWriteResult::Written:
            return true;
        case GoodsWriteResult::DuplicateCode:
            return FieldError(res::CodeEditId);
        case GoodsWriteResult::FileFailure:
            break;
    }
    // Told, not silent: the record is not in the file. The dialog stays open with what was
    // typed, so that OK may be pressed again once the disk has room.
    kkm_message_beep(KKM_BEEP_STOP);
    kkm_message_box("", res::LoadString(res::IdsWriteFailed), KKM_MB_OK | KKM_MB_ICONSTOP);
    return false;
}
