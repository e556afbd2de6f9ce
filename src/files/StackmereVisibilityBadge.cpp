/*
 * Turns a file's visibility into a small capsule label that hides itself when there is nothing to
 * say. The constructor and later updates both go through setFile, which stores the look from
 * lookFor; size and painting then read only that stored look.
 */
#include "files/StackmereVisibilityBadge.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

using Theme::TextStyle;

std::optional<StackmereVisibilityBadge::Look> StackmereVisibilityBadge::lookFor(const StackmereFile &file)
{
    switch (file.visibility()) {
    case StackmereFile::Visibility::shared:
        return Look{QStringLiteral("Shared"), Tone::accent};
    case StackmereFile::Visibility::legacy:
        return Look{QStringLiteral("Legacy"), Tone::secondary};
    case StackmereFile::Visibility::private_:
    case StackmereFile::Visibility::unknown:
        break;
    }
    return std::nullopt;
}

StackmereVisibilityBadge::StackmereVisibilityBadge(const StackmereFile &file, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("visibilityBadge"));
    setFont(Theme::font(TextStyle::caption2, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFile(file);
}

void StackmereVisibilityBadge::setFile(const StackmereFile &file)
{
    const std::optional<Look> look = lookFor(file);
    // Comparing texts is enough because lookFor pairs each text with one tone; a look differing
    // only in tone would not trigger a repaint here.
    const bool changed = !look != !m_look || (look && m_look && look->text != m_look->text);
    m_look = look;
    // Without a parent, this shows the badge as its own window, even during construction.
    setVisible(m_look.has_value());
    if (changed) {
        updateGeometry();
        update();
    }
}

QSize StackmereVisibilityBadge::sizeHint() const
{
    if (!m_look)
        return QSize(0, 0);
    const QFontMetrics metrics(font());
    // Adds 6 pixels at each side and 1 above and below: text 40 by 12 gives 52 by 14.
    return QSize(metrics.horizontalAdvance(m_look->text) + 2 * 6, metrics.height() + 2 * 1);
}

void StackmereVisibilityBadge::paintEvent(QPaintEvent *)
{
    if (!m_look)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = m_look->tone == Tone::accent ? Theme::tint(palette()) : Theme::secondary(palette());
    const QRectF box = QRectF(rect());
    QPainterPath capsule;
    // Half the height as radius makes the ends semicircles: 7 for a height of 14.
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, Theme::withOpacity(colour, 0.14));
    painter.setPen(colour);
    painter.drawText(rect(), Qt::AlignCenter, m_look->text);
}
