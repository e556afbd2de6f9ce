/*
 * Draws a conversation as a clickable row with an icon, a title and, if it has one, a preview
 * line. The preview is shortened and flattened when the conversation is set, and painting and
 * change detection use that stored result. The height follows from font metrics and the presence
 * of a preview, so it is set again only when a preview appears or goes. Hover, press and focus
 * change only what is painted.
 */
#include "mainwindow/MacHistoryRow.h"

#include "files/StackmereFileHelpers.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QKeyEvent>
#include <QPainter>

namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 1 + 4;
// More characters than a sidebar line ever shows.
constexpr int kPreviewKept = 300;

}  // namespace

MacHistoryRow::MacHistoryRow(Conversation conv, QWidget *parent)
    : QAbstractButton(parent)
    , m_conv(std::move(conv))
{
    setObjectName(QStringLiteral("historyRow"));
    setProperty("conversationId", m_conv.id);
    setCursor(Qt::PointingHandCursor);
    m_preview = previewOf(m_conv);
    // paintEvent draws title() itself; the button's text is what Qt's accessibility support reads
    // as its name.
    setText(title());
    // Ignored lets the layout choose the width whatever the size hint says, and the text is elided
    // to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

std::optional<QString> MacHistoryRow::previewOf(const Conversation &conv)
{
    // An empty preview counts as none, so such a row has one line. Cutting comes before
    // flattening, which bounds the work on a long message.
    if (conv.preview && !conv.preview->isEmpty())
        return oneLine(conv.preview->left(kPreviewKept));
    return std::nullopt;
}

void MacHistoryRow::setConversation(Conversation conv)
{
    std::optional<QString> preview = previewOf(conv);
    // Both flags need the old values, so they are taken before m_conv is replaced. The shortened
    // previews are compared, so a difference past the first 300 characters causes no repaint.
    const bool changed = conv.name != m_conv.name || preview != m_preview;
    const bool heightChanged = preview.has_value() != m_preview.has_value();
    m_conv = std::move(conv);
    setProperty("conversationId", m_conv.id);
    if (!changed)
        return;
    m_preview = std::move(preview);
    setText(title());
    if (heightChanged)
        setFixedHeight(sizeHint().height());
    update();
}

int MacHistoryRow::heightFor(const Conversation &conv)
{
    return heightFor(hasPreview(conv));
}

int MacHistoryRow::heightFor(bool withPreview)
{
    const QFontMetrics body(Theme::font(Theme::TextStyle::body));
    const QFontMetrics second(Theme::font(Theme::TextStyle::caption2));
    // With line heights of 17 and 13, a row with a preview is 17 + 1 + 13 + 10 = 41 high, and one
    // without is 27.
    return body.height() + (withPreview ? 1 + second.height() : 0) + 2 * kPadY;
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
    return {220, heightFor(m_conv)};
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

void MacHistoryRow::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void MacHistoryRow::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

void MacHistoryRow::keyPressEvent(QKeyEvent *event)
{
    // Return opens the conversation as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        // Holding Return repeats the key event, but only the first press clicks; the repeats go to
        // the base class.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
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
    if (hasFocus()) {
        painter.setPen(QPen(Theme::withOpacity(Theme::tint(pal), 0.8), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, -2), 6, 6);
    }
    const int iconBox = 18;
    const int icon = Theme::symbolSize(Theme::TextStyle::callout);
    painter.drawPixmap(kPadX + (iconBox - icon) / 2, (height() - icon) / 2,
                       Symbols::pixmap(QStringLiteral("bubble.left.and.text.bubble.right"), icon, Theme::secondary(pal),
                                       devicePixelRatioF()));
    // The icon is centred in a box of fixed width, so the text starts at 8 + 18 + 9 = 35 whatever
    // the icon's size.
    const int left = kPadX + iconBox + 9;
    // At the minimum hint of 80 this leaves 80 - 35 - 8 = 37; the lower bound keeps a narrower row
    // from giving a negative width.
    const int room = std::max(0, width() - left - kPadX);
    const QFont titleFont = Theme::font(Theme::TextStyle::body);
    const QFont secondFont = Theme::font(Theme::TextStyle::caption2);
    const QFontMetrics tm(titleFont);
    const QFontMetrics sm(secondFont);
    // Centres the lines as one block: 31 of text in a row 41 high starts at 5, which equals kPadY.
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
