#pragma once

#include <QPushButton>

// A secondary action drawn as a link: the text (and an optional icon) in the
// accent colour made readable on the window, underlined while the pointer is over it,
// stronger while pressed, grey while disabled, with a focus ring for the keyboard.
class LinkButton : public QPushButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QColor textColor() const;
};
