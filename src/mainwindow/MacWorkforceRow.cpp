/*
 * Draws one Tovrin of the workforce list and turns mouse and key input into signals, leaving the
 * action to whoever listens. The inputs arrive through the constructor or setInputs(), and the
 * last-used time is kept both as a time and as wording, so that refreshLastUsed() can word it
 * again as the clock moves on. Whether that wording exists decides between one and two lines,
 * which heightFor() and paintEvent() must lay out alike. The mouse handlers share m_pressAt, which
 * tells a click from a drag.
 */
#include "mainwindow/MacWorkforceRow.h"

#include "mainwindow/MacAvatar.h"
#include "mainwindow/SidebarDates.h"
#include "files/StackmereFileHelpers.h"
#include "ui/RelativeTimes.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include "mainwindow/SidebarAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kPadX = 8;
// Applied above and below, so heightFor() adds 12 in all.
constexpr int kPadY = 2 + 4;
constexpr int kSpacing = 9;

}  // namespace

MacWorkforceRow::MacWorkforceRow(Role role, QString displayName, bool starred, bool selected,
                                 std::optional<QDateTime> lastUsed, QWidget *parent)
    : QWidget(parent)
    , m_role(std::move(role))
    , m_displayName(std::move(displayName))
    , m_starred(starred)
    , m_selected(selected)
    , m_lastUsed(std::move(lastUsed))
{
    // Has to be set before the fixed height below, because sizeHint() reads it to choose between
    // one and two lines.
    m_lastUsedText = relativeDateText(m_lastUsed, RelativeTimes::shared().now());
    setObjectName(QStringLiteral("workforceRow"));
    // Set only here and not renewed by setInputs(), so a row has to stay with the same Tovrin.
    setProperty("roleId", m_role.roleId);
    setToolTip(QStringLiteral("Right-click to move, star, or rename"));
    setAcceptDrops(true);
    // Ignored lets the list set any width, whatever the size hint says; the height is the row's
    // own.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
    // The list is one Tab stop, so a row starts out taking no focus from Tab or from a click.
    setFocusPolicy(Qt::NoFocus);
    installSidebarAccessibility();
    setAccessibleName(shownName());
}

void MacWorkforceRow::setInputs(Role role, QString displayName, bool starred, bool selected,
                                std::optional<QDateTime> lastUsed, const QDateTime &now)
{
    std::optional<QString> lastUsedText = relativeDateText(lastUsed, now);
    m_lastUsed = std::move(lastUsed);
    // All comparisons with the old values must come before the members are overwritten below.
    const bool sameName = role.name == m_role.name && displayName == m_displayName;
    // Compares the wording, not the time: a later use that reads the same needs no repaint, yet
    // the new time is still stored for refreshLastUsed().
    const bool changed = !sameName || starred != m_starred || selected != m_selected || lastUsedText != m_lastUsedText;
    const bool selectionChanged = selected != m_selected;
    m_role = std::move(role);
    m_displayName = std::move(displayName);
    m_starred = starred;
    m_selected = selected;
    const bool heightChanged = lastUsedText.has_value() != m_lastUsedText.has_value();
    m_lastUsedText = std::move(lastUsedText);
    if (heightChanged)
        setFixedHeight(sizeHint().height());
    if (!changed)
        return;
    if (!sameName)
        setAccessibleName(shownName());
    if (selectionChanged) {
        // In a state change event the set flag names the state that changed, not its new value, so
        // the same event serves for selecting and deselecting.
        QAccessible::State state;
        state.selected = true;
        QAccessibleStateChangeEvent event(this, state);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

void MacWorkforceRow::refreshLastUsed(const QDateTime &now)
{
    // Only the wording moves with time; whether there is a second line does not.
    std::optional<QString> text = relativeDateText(m_lastUsed, now);
    // Most useful when the clock ticks for many rows: those whose wording stands are not
    // repainted.
    if (text == m_lastUsedText)
        return;
    m_lastUsedText = std::move(text);
    update();
}

// Static, so a height can be had without making a row. With a name line of 16 and a second line of
// 13 the text takes 16 + 1 + 13 = 30, and the row is at least 42 high; the avatar sets the height
// where it is taller than the text.
int MacWorkforceRow::heightFor(bool withLastUsed)
{
    const QFontMetrics name(Theme::font(Theme::TextStyle::subheadline));
    const QFontMetrics second(Theme::font(Theme::TextStyle::caption2));
    const int text = name.height() + (withLastUsed ? 1 + second.height() : 0);
    return std::max(MacAvatar::diameter, text) + 2 * kPadY;
}

QString MacWorkforceRow::shownName() const
{
    // An empty display name falls back to the Tovrin's own name, for the drawn text, the avatar's
    // initials and the accessible name alike.
    return m_displayName.isEmpty() ? m_role.name : m_displayName;
}

QSize MacWorkforceRow::sizeHint() const
{
    return {220, heightFor(m_lastUsedText.has_value())};
}

QSize MacWorkforceRow::minimumSizeHint() const
{
    return {80, sizeHint().height()};
}

void MacWorkforceRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withOpacity(Theme::tint(pal), 0.14));
        painter.drawRoundedRect(rect().adjusted(0, 1, 0, -1), 6, 6);
    }
    // The ring is for keyboard users, so focus that came from a click shows none.
    if (hasFocus() && !m_focusByMouse) {
        painter.setPen(QPen(Theme::withOpacity(Theme::tint(pal), 0.8), 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and reaches 1 to each side of the line, so the inset keeps the ring
        // from being cut off at the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, -2), 6, 6);
    }

    // The avatar, drawn in place rather than as a child so that long lists stay light.
    const QString initials = MacAvatar::initials(shownName());
    const QRect avatar(kPadX, (height() - MacAvatar::diameter) / 2, MacAvatar::diameter, MacAvatar::diameter);
    QLinearGradient gradient(avatar.topLeft(), avatar.bottomLeft());
    const QColor accent = Theme::tint(pal);
    gradient.setColorAt(0, accent.lighter(125));
    gradient.setColorAt(1, accent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(avatar);
    painter.setPen(Qt::white);
    painter.setFont(Theme::font(Theme::TextStyle::caption, QFont::DemiBold));
    painter.drawText(avatar, Qt::AlignCenter, initials);

    // The green dot at the trailing edge.
    const int dot = 7;
    const QRect dotRect(width() - kPadX - dot, (height() - dot) / 2, dot, dot);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::systemColor(Theme::SystemColor::green, pal));
    painter.drawEllipse(dotRect);

    // QRect::right() is one less than left plus width, hence the 1. In a row 220 wide the dot
    // starts at 220 - 8 - 7 = 205, so the text ends at 196.
    const int textLeft = avatar.right() + 1 + kSpacing;
    const int textRight = dotRect.left() - kSpacing;
    const QFont nameFont = Theme::font(Theme::TextStyle::subheadline, m_selected ? QFont::DemiBold : QFont::Normal);
    const QFont secondFont = Theme::font(Theme::TextStyle::caption2);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics secondMetrics(secondFont);
    // The same sum as in heightFor(), including the gap of 1. Change both together, or the lines
    // no longer fit the row.
    const int blockHeight = nameMetrics.height() + (m_lastUsedText ? 1 + secondMetrics.height() : 0);
    int y = (height() - blockHeight) / 2;

    const int starSize = m_starred ? 9 : 0;
    // The star and its gap are set aside before the name is shortened: a room of 150 leaves 137
    // for a starred name. The lower bound of 0 covers a row too narrow for any text.
    const int nameRoom = std::max(0, textRight - textLeft - (m_starred ? 4 + starSize : 0));
    const QString name = nameMetrics.elidedText(oneLine(shownName()), Qt::ElideRight, nameRoom);
    painter.setFont(nameFont);
    painter.setPen(pal.color(QPalette::Text));
    painter.drawText(QRect(textLeft, y, nameRoom, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (m_starred) {
        // Measured on the shortened name, so the star sits right behind the visible text and not
        // at the edge of the row.
        const int starX = textLeft + nameMetrics.horizontalAdvance(name) + 4;
        const QPixmap star = Symbols::pixmap(QStringLiteral("star.fill"), starSize,
                                             Theme::systemColor(Theme::SystemColor::yellow, pal), devicePixelRatioF());
        painter.drawPixmap(starX, y + (nameMetrics.height() - starSize) / 2, star);
    }
    y += nameMetrics.height() + 1;
    if (m_lastUsedText) {
        painter.setFont(secondFont);
        painter.setPen(Theme::secondary(pal));
        const int room = std::max(0, textRight - textLeft);
        painter.drawText(QRect(textLeft, y, room, secondMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         secondMetrics.elidedText(*m_lastUsedText, Qt::ElideRight, room));
    }
}

void MacWorkforceRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void MacWorkforceRow::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressAt && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - *m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the signal, so further moves start no second drag and the release does
        // not count as a click. The distance adds both directions: 6 across and 4 down make 10.
        m_pressAt.reset();
        emit dragStarted();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void MacWorkforceRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Read before the reset. A click needs a left press that did not become a drag and a left
    // release inside the row; releasing any other button also ends the press.
    const bool wasPressed = m_pressAt.has_value();
    m_pressAt.reset();
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void MacWorkforceRow::contextMenuEvent(QContextMenuEvent *event)
{
    // The second value tells a menu opened from the keyboard from one opened with the mouse.
    emit contextMenuRequested(event->globalPos(), event->reason() == QContextMenuEvent::Keyboard);
}

void MacWorkforceRow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Repeats of a held key are swallowed, so one press gives one click. Other keys go to the
        // base class, which leaves them for the parent.
        if (!event->isAutoRepeat())
            emit clicked();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void MacWorkforceRow::focusInEvent(QFocusEvent *event)
{
    // Set before the repaint is requested, since paintEvent() decides on the ring by it.
    m_focusByMouse = event->reason() == Qt::MouseFocusReason;
    QWidget::focusInEvent(event);
    update();
}

void MacWorkforceRow::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // Removes the ring. The flag can stay as it is, because paintEvent() checks hasFocus() first
    // and the next focus sets it anew.
    update();
}
