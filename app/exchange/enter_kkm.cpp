#include "exchange/enter_kkm.h"

#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <vector>

#include "exchange/register_list.h"
#include "resources/resources.h"
#include "shell/dialog_template.h"
#include "store/c_locale.h"

namespace {

// Lines read from the edit; so a terminating 0 always fits behind the last number.
constexpr int kMaxLines = 99;
// A line this long or longer ends the reading.
constexpr int kMaxLineChars = 100;

}  // namespace

uint32_t ParseMachineNumber(const QString &line) {
    int i = 0;
    const int n = static_cast<int>(line.size());
    while (i < n && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t'))) ++i;
    bool negative = false;
    if (i < n && (line[i] == QLatin1Char('+') || line[i] == QLatin1Char('-'))) {
        negative = line[i] == QLatin1Char('-');
        ++i;
    }
    uint32_t value = 0;
    for (; i < n && line[i] >= QLatin1Char('0') && line[i] <= QLatin1Char('9'); ++i)
        value = value * 10u + static_cast<uint32_t>(line[i].unicode() - '0');
    return negative ? 0u - value : value;
}

TEnterKKM::TEnterKKM(QWidget *parent, RegisterList &registers)
    : QDialog(parent), registers_(registers) {
    setWindowTitle(QString::fromUtf8(res::LoadString(res::IdsKkmNumbersCaption)));
    BuildFromTemplate();
    FillNumberEdit();
}

void TEnterKKM::BuildFromTemplate() {
    SetModalDialogFrame(this);
    const res::DialogTemplate &t = res::Dialog2;
    const auto make = [this](const res::DialogControl &c) -> QWidget * {
        switch (c.kind) {
            case res::ControlKind::Label:
            case res::ControlKind::LabelCentred:
            case res::ControlKind::LabelRight:
                return new QLabel(QString::fromUtf8(c.text), this);
            case res::ControlKind::MultiLineEdit: {
                Edit = new QPlainTextEdit(this);
                // Right-aligned numbers, a vertical scroll bar, Enter starts a new line; a number
                // never wraps into a second line.
                QTextOption option = Edit->document()->defaultTextOption();
                option.setAlignment(Qt::AlignRight);
                Edit->document()->setDefaultTextOption(option);
                Edit->setLineWrapMode(QPlainTextEdit::NoWrap);
                Edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                Edit->setTabChangesFocus(true);
                Edit->installEventFilter(this);
                return Edit;
            }
            case res::ControlKind::DefButton:
            case res::ControlKind::Button: {
                QPushButton *button = NewTemplateButton(this, c);
                button->setAutoDefault(false);
                (c.id == res::IdOk ? okButton_ : cancelButton_) = button;
                return button;
            }
            case res::ControlKind::Edit:
                break;
        }
        return nullptr;
    };
    // A label is never cut: this font may be wider than the one the layout was drawn for.
    const TDialogUnits du = BuildTemplateControls(this, t, make, LabelWidth::AtLeastText);
    setFixedSize(du.X(t.cx), du.Y(t.cy));
    if (Edit) Edit->setFocus();
}

QPushButton *TEnterKKM::Button(int id) const {
    return id == res::IdOk ? okButton_ : id == res::IdCancel ? cancelButton_ : nullptr;
}

void TEnterKKM::FillNumberEdit() {
    if (!Edit) return;
    QString text;
    for (MachineNumber n : registers_.Numbers()) {
        // Each number ends its line, so the text ends with an empty line.
        text += QString::fromStdString(FormatC("%lu", static_cast<unsigned long>(n))) +
                QLatin1Char('\n');
    }
    Edit->setPlainText(text);
}

bool TEnterKKM::TakeNumbers() {
    std::vector<MachineNumber> numbers;
    const QTextDocument *document = Edit ? Edit->document() : nullptr;
    for (int i = 0; document && i < kMaxLines; ++i) {
        const QTextBlock line = document->findBlockByNumber(i);
        if (!line.isValid()) break;
        const QString text = line.text();
        if (text.size() >= kMaxLineChars) break;
        const uint32_t number = ParseMachineNumber(text);
        if (number != 0) numbers.push_back(number);
        // Windows follow the lines, empty and zero lines included.
        registers_.CloseWindow(i);
    }
    registers_.Assign(numbers);
    return true;
}

int TEnterKKM::Execute() {
    return exec();
}

void TEnterKKM::accept() {
    if (TakeNumbers()) done(res::IdOk);
}

void TEnterKKM::reject() {
    done(res::IdCancel);
}

bool TEnterKKM::eventFilter(QObject *watched, QEvent *event) {
    if (watched == Edit && event->type() == QEvent::FocusIn) {
        // Tabbing into the edit leaves the caret where it is, with nothing selected.
        QTextCursor cursor = Edit->textCursor();
        if (cursor.hasSelection()) {
            cursor.clearSelection();
            Edit->setTextCursor(cursor);
        }
    }
    return QDialog::eventFilter(watched, event);
}
