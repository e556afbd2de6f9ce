/*
 * Reduces a name to at most two initials and paints them centred on a gradient disc. The initials
 * are worked out when the name is set, so painting only draws the stored string.
 */
#include "mainwindow/MacAvatar.h"

#include "base/TextUnits.h"
#include "ui/Theme.h"

#include <QLinearGradient>
#include <QPainter>

QString MacAvatar::initials(const QString &name)
{
    // Only U+0020 separates words: a tab or a line break does not.
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString result;
    // "red  fox den" gives "RF": the empty part between the doubled spaces is dropped and the
    // third word is not reached.
    for (qsizetype i = 0; i < words.size() && i < 2; ++i)
        result += leftGraphemes(words[i], 1);
    return result.isEmpty() ? QStringLiteral("?") : result.toUpper();
}

MacAvatar::MacAvatar(const QString &name, QWidget *parent)
    : QWidget(parent)
    , m_initials(initials(name))
{
    setObjectName(QStringLiteral("avatar"));
    setFixedSize(diameter, diameter);
}

void MacAvatar::setName(const QString &name)
{
    const QString next = initials(name);
    // Names that share their initials, such as "Red Fox" and "Raw Fig", need no repaint.
    if (next == m_initials)
        return;
    m_initials = next;
    update();
}

void MacAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::tint(palette());
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, accent.lighter(125));
    gradient.setColorAt(1, accent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(rect());
    painter.setPen(Qt::white);
    painter.setFont(Theme::font(Theme::TextStyle::caption, QFont::DemiBold));
    painter.drawText(rect(), Qt::AlignCenter, m_initials);
}
