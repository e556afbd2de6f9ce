/*
 * Shows how far a direction sent to a running task has come, as a symbol and a short text in one
 * colour. lookOf maps a state to its look, and refresh applies that look to both labels; it runs
 * at construction, on a change of state and on a change of palette. The look names its colour
 * instead of holding it, so shownColour can resolve it against the current palette each time.
 */
#include "chatui/SteerReceiptLabel.h"

#include "ui/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

using Theme::TextStyle;

SteerReceiptLabel::SteerReceiptLabel(SteerReceipt::State state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("steerReceiptLabel"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_symbol = new QLabel(this);
    m_symbol->setObjectName(QStringLiteral("steerReceiptSymbol"));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("steerReceiptText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(Theme::font(TextStyle::caption2));
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    refresh();
}

// The two states still under way use the secondary text colour and name no system colour; the
// settled ones name their own, such as green for applied and orange for not applied.
SteerReceiptLabel::Look SteerReceiptLabel::lookOf(SteerReceipt::State state)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a state is added.
    switch (state) {
    case SteerReceipt::State::sending:
        return {QStringLiteral("arrow.up.circle"), tr("Sending direction…"), true};
    case SteerReceipt::State::received:
        return {QStringLiteral("arrow.turn.up.left"), tr("Received · applying at the next step"), true};
    case SteerReceipt::State::applied:
        return {QStringLiteral("checkmark.circle.fill"), tr("Applied to the task"), false, Theme::SystemColor::green};
    case SteerReceipt::State::notApplied:
        return {QStringLiteral("exclamationmark.circle"), tr("Couldn't apply that direction"), false,
                Theme::SystemColor::orange};
    case SteerReceipt::State::unconfirmed:
        return {QStringLiteral("questionmark.circle"), tr("Direction unconfirmed"), false, Theme::SystemColor::gray};
    }
    // Reached only by a value outside the cases above.
    return {};
}

void SteerReceiptLabel::setState(SteerReceipt::State state)
{
    if (state == m_state)
        return;
    m_state = state;
    refresh();
}

QString SteerReceiptLabel::shownText() const
{
    return m_text->text();
}

QColor SteerReceiptLabel::shownColour() const
{
    const Look look = lookOf(m_state);
    // The named system colour counts only when the look is not secondary.
    return look.secondary ? Theme::secondary(palette()) : Theme::systemColor(look.colour, palette());
}

void SteerReceiptLabel::refresh()
{
    const Look look = lookOf(m_state);
    const QColor colour = shownColour();
    m_text->setText(look.text);
    Theme::setTextColor(m_text, colour);
    // The symbol gets a square as high as the text's line, so changing from one symbol to another
    // does not shift the text.
    const int size = QFontMetrics(m_text->font()).height();
    // The colour is drawn into the pixmap, so a new state or palette needs a new pixmap and not
    // just a new text colour.
    m_symbol->setPixmap(Symbols::pixmap(look.symbol, size, colour, devicePixelRatioF()));
    m_symbol->setFixedSize(size, size);
}

void SteerReceiptLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // refresh writes to both labels, so it must not run before they exist; m_text is created last,
    // so once it is set the symbol label is there too.
    if (m_text && event->type() == QEvent::PaletteChange)
        refresh();
}
