/*
 * Shows one line of text drawn from two sources, the bar's own text and a temporary hint. The
 * setters store their string and call Show, which hands the label whichever one hinting_ selects,
 * so a SetText during a hint is kept and appears once ClearHintText runs. QLabel paints an
 * unscrolled bar; any other scroll makes paintEvent draw the frame and shifted text itself.
 */
#include "shell/message_bar.h"

#include <QPainter>
#include <QStyle>

TMessageBar::TMessageBar(const QFont &font, QWidget *parent) : QLabel(parent) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setIndent(0);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Comes last because the minimum height is computed from the font and frame width set above.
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

void TMessageBar::SetTextScroll(int pixels) {
    if (pixels == scroll_) return;
    scroll_ = pixels;
    update();
}

void TMessageBar::paintEvent(QPaintEvent *event) {
    if (scroll_ == 0) {
        QLabel::paintEvent(event);
        return;
    }
    // As the label draws its plain text, moved left; what moves past the frame is cut there.
    QPainter painter(this);
    drawFrame(&painter);
    const int frame = frameWidth();
    painter.setClipRect(rect().adjusted(frame, frame, -frame, -frame));
    const QRect text = contentsRect().adjusted(-scroll_, 0, 0, 0);
    style()->drawItemText(&painter, text, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), QLabel::text(), foregroundRole());
}
