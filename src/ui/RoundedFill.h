#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

// A plain container that paints one rounded rectangle over its whole area: the box
// behind recovery codes, a table's background, the user's chat bubble. The colour is
// asked of the palette at each paint, so the fill follows a change of appearance.
class RoundedFill : public QWidget {
public:
    using Fill = std::function<QColor(const QPalette &)>;

    RoundedFill(qreal radius, Fill fill, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    Fill m_fill;
};
