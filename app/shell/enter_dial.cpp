/*
 * Shows one goods record for entry or change, and stores or deletes it in the goods file. The
 * constructor builds the edits and buttons from dialog 1 and fills them from the row selected in
 * the parent's list. OK runs through accept to CanClose, which checks the fields and writes the
 * record, and the dialog closes only if both succeed. Delete takes its own path, past the field
 * checks. The selected row is read again at each step, so the list's selection must not change
 * while the dialog is open.
 */
#include "shell/enter_dial.h"

#include <kkmplatform.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "resources/resources.h"
#include "shell/dialog_template.h"
#include "shell/main_window.h"
#include "shell/my_list.h"
#include "store/ansi_text.h"
#include "store/c_locale.h"
#include "store/catalogue.h"
#include "store/goods_file.h"
#include "store/goods_input.h"

namespace {

// The edit that holds a field.
int EditOf(GoodsField field) {
    // There is no default case, so a compiler can warn when a field is added without its edit. The
    // return below the switch serves values outside the enumeration.
    switch (field) {
        case GoodsField::Code:
            return res::CodeEditId;
        case GoodsField::Name:
            return res::NameEditId;
        case GoodsField::Price:
            return res::PriceEditId;
        case GoodsField::Quantity:
            return res::QuantityEditId;
        case GoodsField::Section:
            return res::SectionEditId;
        case GoodsField::Group:
            return res::GroupEditId;
        case GoodsField::Barcode:
            return res::BarcodeEditId;
    }
    return res::CodeEditId;
}

}  // namespace

// NewGoods is set before the controls are built, because the builder reads it to decide on the
// delete button. The edits must exist before SetupWindow fills them.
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
                    // A limit of 0 in the layout means none, so Qt's own default stays in force.
                    if (c.textLimit > 0) edit->setMaxLength(c.textLimit);
                    edits_[c.id] = edit;
                    return edit;
                }
                case res::ControlKind::DefButton:
                case res::ControlKind::Button:
                    if (c.id == res::DeleteButtonId) {
                        // Only a record that exists can be deleted.
                        if (NewGoods) return nullptr;
                        auto *button = new QPushButton(QString::fromUtf8(c.text), this);
                        // Qt makes a dialog's push buttons auto-default, and Enter would then
                        // press this one while it has the focus. Without that, Enter goes to the
                        // default button, OK.
                        button->setAutoDefault(false);
                        connect(button, &QPushButton::clicked, this, [this] { DeleteRecord(); });
                        return buttons_[c.id] = button;
                    }
                    // OK and Cancel reach this dialog's own accept and reject, which are virtual
                    // in QDialog.
                    return buttons_[c.id] = NewTemplateButton(this, c);
                case res::ControlKind::MultiLineEdit:
                    break;
            }
            return nullptr;
        });
    setFixedSize(du.X(t.cx), du.Y(t.cy));
    Edit(res::NameEditId)->setFocus();
}

// Gives nullptr for an id without an edit. FillField, FieldText and FieldError use the result
// unchecked, so they may be called only with the edit ids of dialog 1.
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

// Rows 0 and 1 are the list's fixed rows and have no record behind them. With one of them
// selected, with no selection or after a failed read, the edits stay empty.
void TEnterDial::SetupWindow() {
    TMyList &list = *Parent->GoodsList;
    const int row = list.GetSelIndex();
    if (row < 2) return;
    GoodsRecord r;
    if (!ReadGoodsRecordAt(list.GetItemData(row), r)) return;
    const GoodsFieldTexts texts = GoodsRecordTexts(r);
    // Remembered so that CanClose can let a stored code above 9999 through unchanged.
    shownCode_ = r.code;
    FillField(res::NameEditId, texts.name);
    FillField(res::CodeEditId, QString::fromStdString(texts.code));
    FillField(res::GroupEditId, QString::fromStdString(texts.group));
    FillField(res::SectionEditId, QString::fromStdString(texts.section));
    FillField(res::PriceEditId, QString::fromStdString(texts.price));
    FillField(res::QuantityEditId, QString::fromStdString(texts.quantity));
    FillField(res::BarcodeEditId, texts.barcode);
}

int TEnterDial::Execute() {
    return exec();
}

// Closing depends on CanClose, which has already written the record by the time it returns true.
// The result is res::IdOk, 1.
void TEnterDial::accept() {
    if (CanClose()) done(res::IdOk);
}

// Escape and the title bar's close button come here too. The result is res::IdCancel, 2, and not
// Qt's usual 0 for a rejected dialog, so callers must compare with the resource ids.
void TEnterDial::reject() {
    done(res::IdCancel);
}

QString TEnterDial::FieldText(int id, int maxChars) const {
    return Edit(id)->text().left(maxChars);
}

// Returns false in every case, so that CanClose can report the error and refuse to close in one
// statement. The field's text is selected, and typing replaces it.
bool TEnterDial::FieldError(int id) {
    kkm_message_beep(KKM_BEEP_STOP);
    kkm_message_box("", res::LoadString(res::IdsBadInput), KKM_MB_OK | KKM_MB_ICONSTOP);
    QLineEdit *edit = Edit(id);
    edit->selectAll();
    edit->setFocus();
    return false;
}

// Checks and stores in one go: true means that the record was written, not merely that the fields
// are valid. Any false leaves the dialog open with the typed text in place.
bool TEnterDial::CanClose() {
    // Number fields are read whole: a longer stored value must fail its range, not be cut to
    // the field's width.
    constexpr int kNumberChars = 99;
    const auto number = [this](int id) { return FieldText(id, kNumberChars).toStdString(); };
    GoodsFieldTexts texts;
    texts.code = number(res::CodeEditId);
    texts.name = FieldText(res::NameEditId, static_cast<int>(GoodsNameChars));
    texts.price = number(res::PriceEditId);
    texts.quantity = number(res::QuantityEditId);
    texts.section = number(res::SectionEditId);
    texts.group = number(res::GroupEditId);
    texts.barcode = FieldText(res::BarcodeEditId, static_cast<int>(GoodsBarcodeChars));
    GoodsRecord record;
    const std::vector<GoodsFieldError> errors =
        ParseGoodsFields(texts, GoodsTextRule::AsTyped, &record);
    // Only the first error is shown; if there are others, they come up one at a time as OK is
    // pressed again.
    if (!errors.empty()) return FieldError(EditOf(errors.front().field));
    // Typed codes stay within the list's four columns ("1e4" fits the field but not them); a
    // larger code that came with the record is kept.
    constexpr int16_t kLargestTypedCode = 9999;
    // A record shown with code 12000 can be saved with that code, but changing it to 12001 is
    // refused, as is "1e4", read as 10000, typed over a code of 12.
    if (record.code > kLargestTypedCode && record.code != shownCode_)
        return FieldError(res::CodeEditId);

    // NoGoodsPosition stands for a record that has no place in the file yet; a change passes the
    // position kept in the selected list row instead.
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
        // Another record already has this code, so the operator is sent back to the code field
        // rather than told of a write failure.
        case GoodsWriteResult::DuplicateCode:
            return FieldError(res::CodeEditId);
        case GoodsWriteResult::FileFailure:
        case GoodsWriteResult::Torn:
            break;
    }
    // Told, not silent: the record is not in the file. The dialog stays open with what was
    // typed, so that OK may be pressed again once the disk has room.
    SayWriteFailed();
    return false;
}

void TEnterDial::SayWriteFailed() {
    kkm_message_beep(KKM_BEEP_STOP);
    kkm_message_box("", res::LoadString(res::IdsWriteFailed), KKM_MB_OK | KKM_MB_ICONSTOP);
}

// The stored name is in the ANSI code page and is converted first, since the question's text is
// UTF-8.
bool TEnterDial::ConfirmDelete(const GoodsRecord &record) {
    std::string name;
    AnsiToUtf8(GoodsName(record), name);
    const std::string question =
        FormatC(res::LoadString(res::IdsDeleteQuestion), record.code, name.c_str());
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(res::LoadString(res::IdsDisplayName)),
                    QString::fromStdString(question), QMessageBox::NoButton, this);
    QPushButton *yes =
        box.addButton(QString::fromUtf8(res::LoadString(res::IdsDeleteYes)), QMessageBox::YesRole);
    QPushButton *no =
        box.addButton(QString::fromUtf8(res::LoadString(res::IdsDeleteNo)), QMessageBox::NoRole);
    // Enter alone must not delete.
    box.setDefaultButton(no);
    // Escape counts as No as well, so the result is true only when the delete button itself was
    // chosen.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void TEnterDial::DeleteRecord() {
    const TMyList &list = *Parent->GoodsList;
    const int row = list.GetSelIndex();
    if (NewGoods || row < 2) return;
    const int32_t position = list.GetItemData(row);
    GoodsRecord record;
    // The record is read from the file again, so the question names what is stored there and not
    // what has been typed into the fields.
    if (!ReadGoodsRecordAt(position, record)) {
        SayWriteFailed();
        return;
    }
    // A No returns to the open dialog with its fields untouched.
    if (!ConfirmDelete(record)) return;
    if (!DeleteGoodsRecord(GoodsFileName(), position)) {
        SayWriteFailed();
        return;
    }
    // The records behind it moved up: no position of this dialog's is still the one it showed.
    written_ = NoGoodsPosition;
    // Calls done directly, because accept would run CanClose and try to store the fields of the
    // record just deleted.
    done(res::IdOk);
}
