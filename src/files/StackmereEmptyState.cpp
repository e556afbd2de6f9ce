/*
 * Builds a centred column of symbol, title, message and action buttons. The constructor creates
 * the empty widgets and layouts, then hands its arguments to setContent(), which stores them,
 * swaps the buttons and calls refresh() to fill the labels. A palette change runs refresh() again
 * from the stored values.
 */
#include "files/StackmereEmptyState.h"

#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using Theme::TextStyle;

StackmereEmptyState::StackmereEmptyState(QString title, QString systemImage, std::optional<QString> message,
                                         QList<QWidget *> actions, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyState"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // Pairs with the equal stretch at the end of the column; the two share the spare height and so
    // centre the content.
    column->addStretch(1);
    m_symbol = new QLabel(this);
    m_symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(m_symbol);
    column->addSpacing(4);
    m_titleLabel = Theme::makeLabel(QString(), TextStyle::title3, this, true);
    m_titleLabel->setObjectName(QStringLiteral("emptyStateTitle"));
    column->addWidget(m_titleLabel);
    m_messageLabel = Theme::makeLabel(QString(), TextStyle::callout, this);
    m_messageLabel->setObjectName(QStringLiteral("emptyStateMessage"));
    m_messageLabel->setMaximumWidth(420);
    // Changed on a copy and set back, so the vertical policy and the height-for-width flag of the
    // label are kept.
    QSizePolicy messagePolicy = m_messageLabel->sizePolicy();
    messagePolicy.setHorizontalPolicy(QSizePolicy::Expanding);
    m_messageLabel->setSizePolicy(messagePolicy);
    // As wide as there is room for, up to its maximum, centred by stretches on either
    // side rather than by the column's alignment: a wrapped label placed with an
    // alignment gets the height of one line at its width.
    auto *messageRow = new QHBoxLayout;
    messageRow->addStretch(1);
    // The label gets four of six parts of the row, about 400 of 600 px, until its maximum width
    // stops it and the stretches take the rest.
    messageRow->addWidget(m_messageLabel, 4);
    messageRow->addStretch(1);
    column->addLayout(messageRow);
    m_actionRow = new QHBoxLayout;
    m_actionRow->setSpacing(8);
    // The buttons go between these two stretches, which keep them centred.
    m_actionRow->addStretch(1);
    m_actionRow->addStretch(1);
    column->addSpacing(4);
    column->addLayout(m_actionRow);
    column->addStretch(1);
    // Must follow the creation of m_actionRow and the labels, which it fills.
    setContent(std::move(title), std::move(systemImage), std::move(message), std::move(actions));
}

void StackmereEmptyState::setContent(QString title, QString systemImage, std::optional<QString> message,
                                     QList<QWidget *> actions)
{
    m_title = std::move(title);
    m_image = std::move(systemImage);
    m_message = std::move(message);
    for (QWidget *old : std::as_const(m_actions)) {
        // A button passed in again is kept. The others are deleted later rather than at once,
        // because this may be running inside the click handler of one of them.
        if (!actions.contains(old))
            old->deleteLater();
    }
    m_actions = std::move(actions);
    // Index 0 is the leading stretch, so two buttons land at 1 and 2. Inserting also makes them
    // children of this widget.
    for (int i = 0; i < m_actions.size(); ++i)
        m_actionRow->insertWidget(1 + i, m_actions.at(i));
    refresh();
}

void StackmereEmptyState::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The symbol is a pixmap drawn in a palette colour, so it has to be drawn again.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void StackmereEmptyState::refresh()
{
    // One and a half times the text style's symbol size, rounded down: 27 gives 81 / 2 = 40.
    const int size = Theme::symbolSize(TextStyle::largeTitle) * 3 / 2;
    m_symbol->setPixmap(Symbols::pixmap(m_image, size, Theme::secondary(palette()), devicePixelRatioF()));
    m_titleLabel->setText(m_title);
    m_messageLabel->setText(m_message.value_or(QString()));
    m_messageLabel->setVisible(m_message.has_value());
    Theme::setTextColor(m_messageLabel, Theme::secondary(palette()));
}
