#include "ui/ElidedLabel.h"

#include "ui/DisplayTexts.h"

#include <QEvent>
#include <QPainter>

ElidedLabel::ElidedLabel(QWidget *parent) : ElidedLabel(QString(), parent) {}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(text);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text && !m_line.isEmpty())
        return;
    m_text = text;
    m_line = oneLine(text);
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
    refreshTooltip();
    update();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_line, m_mode, std::max(0, width()));
}

bool ElidedLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(m_line) > width();
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(m_line) + 1, fontMetrics().height());
}

QSize ElidedLabel::minimumSizeHint() const
{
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
        updateGeometry();
        refreshTooltip();
    }
}

void ElidedLabel::refreshTooltip()
{
    // Marked up, with the text escaped: a name like "<b>x" shows as written.
    setToolTip(isElided() ? QStringLiteral("<p>") + m_text.toHtmlEscaped() + QStringLiteral("</p>") : QString());
}
