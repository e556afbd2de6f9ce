/*
 * Shows the queued text as a single cut line beside a clock and a cancel button. The full text
 * stays in m_text, and refresh derives the label's text, tooltip and width from it, then resizes
 * the chip; the constructor and setText both end there. The capsule is painted by the widget
 * itself behind its children. Cancelling only runs the callback and leaves the chip in place.
 */
#include "chatui/QueuedFollowUpChip.h"

#include "ui/KeyboardFocus.h"

#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

using Theme::TextStyle;

namespace {
// Limits the label alone; the clock, the button, the margins and the spacing come on top of it.
constexpr int kTextWidth = 180;
}  // namespace

QueuedFollowUpChip::QueuedFollowUpChip(QString text, std::function<void()> onCancel, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("queuedFollowUpChip"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QFont caption = Theme::font(TextStyle::caption2);
    // One font height sizes both symbols, so they match the line of text between them.
    const int symbol = QFontMetrics(caption).height();
    const QColor colour = Theme::secondary(palette());
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(9, 5, 9, 5);
    row->setSpacing(5);
    m_clock = new QLabel(this);
    m_clock->setPixmap(Symbols::pixmap(QStringLiteral("clock"), symbol, colour, devicePixelRatioF()));
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("queuedFollowUpText"));
    // The text is shown literally, so markup typed into a follow-up is not interpreted.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(caption);
    m_label->setAlignment(Qt::AlignCenter);
    Theme::setTextColor(m_label, colour);
    m_cancel = new QToolButton(this);
    m_cancel->setObjectName(QStringLiteral("cancelQueuedFollowUp"));
    m_cancel->setAutoRaise(true);
    m_cancel->setCursor(Qt::PointingHandCursor);
    // No help text, but a screen reader needs a name for the bare symbol.
    m_cancel->setAccessibleName(QStringLiteral("Cancel queued follow-up"));
    KeyboardFocus::showRing(m_cancel);
    m_cancel->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    m_cancel->setIcon(QIcon(Symbols::pixmap(QStringLiteral("xmark.circle.fill"), symbol, colour, devicePixelRatioF())));
    m_cancel->setIconSize(QSize(symbol, symbol));
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    row->addWidget(m_clock, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    // Comes after the label's font is set, because the text is measured with that font.
    refresh();
}

void QueuedFollowUpChip::setText(const QString &text)
{
    // Compares the full text, not the cut one: two long texts that look the same in the chip still
    // differ in their tooltips.
    if (text == m_text)
        return;
    m_text = text;
    refresh();
}

QString QueuedFollowUpChip::shownText() const
{
    return m_label->text();
}

void QueuedFollowUpChip::refresh()
{
    // One line: line breaks read as spaces, and what does not fit in 180 points is cut.
    QString line = tr("Queued: ") + m_text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics metrics(m_label->font());
    const QString shown = metrics.elidedText(line, Qt::ElideRight, kTextWidth);
    m_label->setText(shown);
    // Only a cut line gets a tooltip, which holds the full text with its own line breaks and
    // without the prefix. Otherwise the empty string clears the tooltip of an earlier, longer
    // text.
    m_label->setToolTip(shown == line ? QString() : m_text);
    m_label->setFixedWidth(std::min(kTextWidth, metrics.horizontalAdvance(shown) + 1));
    adjustSize();
}

void QueuedFollowUpChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF box(rect());
    // A radius of half the height makes the ends semicircles: 12 for a chip 24 high.
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, Theme::withOpacity(Theme::systemColor(Theme::SystemColor::gray, palette()), 0.14));
}
