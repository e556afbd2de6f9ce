/*
 * Shows a placeholder made of three stacked labels: a symbol, a title and a message. The
 * constructor builds the column once, then fills it through setTexts() and colours it through
 * restyle(). The labels hold the texts themselves, so the getters read back what is displayed. A
 * later palette change runs restyle() again.
 */
#include "background/BGEmpty.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

BGEmpty::BGEmpty(const QString &title, const QString &message, QWidget *parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_title(new QLabel(this))
    , m_message(new QLabel(this))
{
    setObjectName(QStringLiteral("bgEmpty"));
    m_title->setObjectName(QStringLiteral("bgEmptyTitle"));
    m_message->setObjectName(QStringLiteral("bgEmptyMessage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 22, 16, 22);
    layout->setSpacing(6);
    for (QLabel *label : {m_symbol, m_title, m_message}) {
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    // Index 1 lies between symbol and title, so this has to follow the loop that adds them.
    layout->insertSpacing(1, 4);
    m_title->setFont(Theme::font(Theme::TextStyle::headline));
    m_message->setFont(Theme::font(Theme::TextStyle::callout));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTexts(title, message);
    restyle();
}

void BGEmpty::setTexts(const QString &title, const QString &message)
{
    m_title->setText(title);
    m_message->setText(message);
}

QString BGEmpty::title() const
{
    return m_title->text();
}

QString BGEmpty::message() const
{
    return m_message->text();
}

void BGEmpty::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void BGEmpty::restyle()
{
    const QColor secondary = Theme::secondary(palette());
    const int size = Theme::symbolSize(Theme::TextStyle::largeTitle);
    // The colour and pixel ratio are baked into the pixmap, so a new palette needs a new one.
    m_symbol->setPixmap(Theme::symbol(QStringLiteral("tray"), size, secondary, devicePixelRatioF()));
    Theme::setTextColor(m_message, secondary);
}
