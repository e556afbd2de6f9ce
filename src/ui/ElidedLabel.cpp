/*
 * Draws one line of text, cut to the widget's width, from cached measurements. m_line is the
 * one-line form of m_text, m_lineWidth its full width, and m_shown the cut text for the width in
 * m_shownFor; -1 marks either number as stale. Text, mode and font changes reset what they affect,
 * and the tooltip is renewed whenever the cut may have changed.
 */
#include "ui/ElidedLabel.h"

#include "ui/DisplayTexts.h"

#include <QEvent>
#include <QPainter>

ElidedLabel::ElidedLabel(QWidget *parent)
    : ElidedLabel(QString(), parent)
{}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(text);
}

void ElidedLabel::setText(const QString &text)
{
    // Empty text does not take this exit, since its line is empty too, so the constructor's first
    // call completes even without text.
    if (text == m_text && !m_line.isEmpty())
        return;
    m_text = text;
    m_line = oneLine(text);
    m_lineWidth = -1;
    m_shownFor = -1;
    updateGeometry();
    refreshTooltip();
    update();
}

void ElidedLabel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    m_shownFor = -1;
    refreshTooltip();
    update();
}

int ElidedLabel::lineWidth() const
{
    if (m_lineWidth < 0)
        m_lineWidth = fontMetrics().horizontalAdvance(m_line);
    return m_lineWidth;
}

QString ElidedLabel::shownText() const
{
    const int room = std::max(0, width());
    // A resize needs no reset: the new width differs from m_shownFor and brings a new cut.
    if (m_shownFor != room) {
        m_shown = lineWidth() <= room ? m_line : fontMetrics().elidedText(m_line, m_mode, room);
        m_shownFor = room;
    }
    return m_shown;
}

bool ElidedLabel::isElided() const
{
    return lineWidth() > width();
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(lineWidth() + 1, fontMetrics().height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Three ellipses wide whatever the text, so a layout may shrink the label far below its full
    // line.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refreshTooltip();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_lineWidth = -1;
        m_shownFor = -1;
        updateGeometry();
        refreshTooltip();
    }
}

void ElidedLabel::refreshTooltip()
{
    // Marked up, with the text escaped: a name like "<b>x" shows as written.
    setToolTip(isElided() ? QStringLiteral("<p>") + m_text.toHtmlEscaped() + QStringLiteral("</p>") : QString());
}
