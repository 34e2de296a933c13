#include "shell/message_bar.h"

TMessageBar::TMessageBar(const QFont &font, QWidget *parent) : QLabel(parent) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setIndent(0);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    SetTextInset(2);
}

void TMessageBar::SetText(const QString &text) {
    text_ = text;
    Show();
}

void TMessageBar::SetHintText(const QString &hint) {
    hint_ = hint;
    hinting_ = true;
    Show();
}

void TMessageBar::ClearHintText() {
    hinting_ = false;
    hint_.clear();
    Show();
}

void TMessageBar::SetTextInset(int pixels) {
    setContentsMargins(pixels, 2, 2, 2);
    setMinimumHeight(fontMetrics().height() + 4 + 2 * frameWidth());
}

void TMessageBar::Show() {
    setText(hinting_ ? hint_ : text_);
}
