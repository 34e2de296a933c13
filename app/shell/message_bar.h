#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

// A one-line bar of text. Besides its own text it can show a menu hint for as long as the menu
// is tracked; when the hint is removed its own text shows again.
class TMessageBar : public QLabel {
    Q_OBJECT

  public:
    explicit TMessageBar(const QFont &font, QWidget *parent = nullptr);

    void SetText(const QString &text);
    QString GetText() const { return text_; }

    // Shows a hint (possibly empty) instead of the bar's own text.
    void SetHintText(const QString &hint);
    void ClearHintText();
    bool ShowsHint() const { return hinting_; }

    // Where the text starts, from the bar's left edge (its frame lies within that inset).
    void SetTextInset(int pixels);
    // Shifts the text left by `pixels`, within the frame: a header follows the rows under it
    // when they scroll sideways.
    void SetTextScroll(int pixels);
    int TextScroll() const { return scroll_; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    void Show();

    QString text_;
    QString hint_;
    bool hinting_ = false;
    int scroll_ = 0;
};
