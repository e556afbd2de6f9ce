#pragma once

#include <QColor>
#include <QWidget>

// A thin determinate progress bar: a rounded track with the done part filled in a
// tint (the accent colour unless set), for upload progress and storage use.
//
// Object name: the caller's.
class LinearProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit LinearProgressBar(QWidget *parent = nullptr);

    // The fraction done, clamped to 0…1.
    double value() const { return m_value; }
    void setValue(double fraction);
    // An invalid colour follows the palette's accent.
    QColor tint() const { return m_tint; }
    void setTint(const QColor &tint);

    QSize sizeHint() const override { return QSize(120, 6); }
    QSize minimumSizeHint() const override { return QSize(24, 6); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_value = 0;
    QColor m_tint;
};
