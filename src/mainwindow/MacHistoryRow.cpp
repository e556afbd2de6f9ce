#include "mainwindow/MacHistoryRow.h"

#include "storageui/StackmereFileHelpers.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QPainter>

namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 1 + 4;
// More characters than a sidebar line ever shows.
constexpr int kPreviewKept = 300;

} // namespace

MacHistoryRow::MacHistoryRow(Conversation conv, QWidget *parent) : QAbstractButton(parent), m_conv(std::move(conv))
{
    setObjectName(QStringLiteral("historyRow"));
    setProperty("conversationId", m_conv.id);
    setCursor(Qt::PointingHandCursor);
    if (m_conv.preview && !m_conv.preview->isEmpty())
        m_preview = oneLine(m_conv.preview->left(kPreviewKept));
    setText(title());
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

QString MacHistoryRow::title() const
{
    return m_conv.name && !m_conv.name->isEmpty() ? *m_conv.name : QStringLiteral("Untitled");
}

std::optional<QString> MacHistoryRow::previewLine() const
{
    return m_preview;
}

QSize MacHistoryRow::sizeHint() const
{
    const QFontMetrics body(Theme::font(Theme::TextStyle::body));
    const QFontMetrics second(Theme::font(Theme::TextStyle::caption2));
    return {220, body.height() + (m_preview ? 1 + second.height() : 0) + 2 * kPadY};
}

QSize MacHistoryRow::minimumSizeHint() const
{
    return {80, sizeHint().height()};
}

void MacHistoryRow::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MacHistoryRow::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MacHistoryRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    if (m_hover || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withOpacity(pal.color(QPalette::Text), isDown() ? 0.10 : 0.05));
        painter.drawRoundedRect(rect().adjusted(0, 1, 0, -1), 6, 6);
    }
    const int iconBox = 18;
    const int icon = Theme::symbolSize(Theme::TextStyle::callout);
    painter.drawPixmap(kPadX + (iconBox - icon) / 2, (height() - icon) / 2,
                       Symbols::pixmap(QStringLiteral("bubble.left.and.text.bubble.right"), icon, Theme::secondary(pal),
                                       devicePixelRatioF()));
    const int left = kPadX + iconBox + 9;
    const int room = std::max(0, width() - left - kPadX);
    const QFont titleFont = Theme::font(Theme::TextStyle::body);
    const QFont secondFont = Theme::font(Theme::TextStyle::caption2);
    const QFontMetrics tm(titleFont);
    const QFontMetrics sm(secondFont);
    int y = (height() - (tm.height() + (m_preview ? 1 + sm.height() : 0))) / 2;
    painter.setFont(titleFont);
    painter.setPen(pal.color(QPalette::Text));
    painter.drawText(QRect(left, y, room, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     tm.elidedText(oneLine(title()), Qt::ElideRight, room));
    if (m_preview) {
        y += tm.height() + 1;
        painter.setFont(secondFont);
        painter.setPen(Theme::secondary(pal));
        painter.drawText(QRect(left, y, room, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         sm.elidedText(*m_preview, Qt::ElideRight, room));
    }
}
