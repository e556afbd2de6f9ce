/*
 * Lays out and paints a line one character at a time, with ASCII digits in cells of equal width.
 * The size hint and the painting both take their numbers from positions(), so they cannot
 * disagree.
 */
#include "chatui/TabularDigitsLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

qreal widestDigit(const QFontMetricsF &metrics)
{
    qreal widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    return widest;
}

}  // namespace

TabularDigitsLabel::TabularDigitsLabel(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TabularDigitsLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    // True for a narrower text as well. Going from "0:08" to "0:09" keeps the width, so the
    // surrounding layout is left alone and only a repaint follows.
    const bool wider = positions(font(), text).constLast() != positions(font(), m_text).constLast();
    m_text = text;
    setAccessibleName(text);
    if (wider)
        updateGeometry();
    update();
}

QList<qreal> TabularDigitsLabel::positions(const QFont &font, const QString &text)
{
    const QFontMetricsF metrics(font);
    const qreal cell = widestDigit(metrics);
    QList<qreal> out;
    out.reserve(text.size() + 1);
    qreal x = 0;
    for (const QChar c : text) {
        out.append(x);
        // With a digit cell of 8 and a colon of 3, "1:05" gives 0, 8, 11, 19 and 27.
        x += c.isDigit() && c.unicode() < 128 ? cell : metrics.horizontalAdvance(c);
    }
    // The closing entry gives the last character a width too, and makes constLast() valid for an
    // empty text, where it is 0.
    out.append(x);
    return out;
}

QSize TabularDigitsLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(positions(font(), m_text).constLast())), int(std::ceil(metrics.height())));
}

void TabularDigitsLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetricsF metrics(font());
    const QList<qreal> at = positions(font(), m_text);
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    for (qsizetype i = 0; i < m_text.size(); ++i) {
        const QChar c = m_text.at(i);
        // A digit sits in the middle of its cell.
        const qreal inset = (at.at(i + 1) - at.at(i) - metrics.horizontalAdvance(c)) / 2;
        painter.drawText(QPointF(at.at(i) + inset, baseline), QString(c));
    }
}

void TabularDigitsLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new font changes the cell width though the text stays the same, so setText() would not
    // notice.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}
