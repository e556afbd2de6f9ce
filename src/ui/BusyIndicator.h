#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// The spinner: an indeterminate progress indicator, a ring of fading spokes that
// turns while the widget is visible. Object name "busyIndicator" unless the caller
// sets one.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    // The platform's control sizes of a spinner.
    enum class ControlSize { mini, small, regular, large };
    // The diameter of a control size in logical pixels.
    static int diameter(ControlSize size);

    // `diameter` in logical pixels; an invalid colour follows the palette's text.
    explicit BusyIndicator(int diameter, QColor color = QColor(), QWidget *parent = nullptr);
    explicit BusyIndicator(ControlSize size, QColor color = QColor(), QWidget *parent = nullptr);

    bool isSpinning() const { return m_timer.isActive(); }

    void setColor(const QColor &color);
    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    QColor m_color;
    int m_step = 0;
    QTimer m_timer;
};
