/*
 * Builds the greeting as one centred column of logo, title and subtitle, where a new role rewrites
 * only the subtitle and a palette change recolours the logo and subtitle.
 */
#include "chatui/EmptyChatHint.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

EmptyChatHint::EmptyChatHint(Role role, QWidget *parent)
    : QWidget(parent)
    , m_role(std::move(role))
{
    setObjectName(QStringLiteral("emptyChatHint"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 0, 24, 0);
    stack->setSpacing(14);
    m_logo = new QLabel(this);
    m_logo->setFixedSize(52, 52);
    stack->addWidget(m_logo, 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("What can I help you with today?"), this);
    title->setObjectName(QStringLiteral("hintTitle"));
    title->setFont(Theme::font(Theme::TextStyle::title, QFont::DemiBold));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    stack->addWidget(title);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("hintSubtitle"));
    // Without this, QLabel guesses the format, and a role name containing something like "<b>"
    // would be rendered as markup.
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(Theme::font(Theme::TextStyle::callout));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setWordWrap(true);
    Theme::setTextColor(m_subtitle, Theme::secondary(palette()));
    stack->addWidget(m_subtitle);
    refreshLogo();
    // The `role` argument was moved from in the initialiser list, so the text has to come from
    // `m_role`.
    setRole(m_role);
}

QString EmptyChatHint::subtitleText(const Role &role)
{
    const QString subtitle = role.subtitle();
    return subtitle.isEmpty() ? role.name : subtitle;
}

void EmptyChatHint::setRole(const Role &role)
{
    m_role = role;
    m_subtitle->setText(subtitleText(role));
}

void EmptyChatHint::refreshLogo()
{
    // The logo is requested in device pixels and then marked with the ratio: at 1.5, int(52 * 1.5)
    // = 78 pixels cover the label's 52 points.
    const qreal dpr = devicePixelRatioF();
    QImage logo = Theme::tinted(Theme::brandLogo(int(52 * dpr)), Theme::tint(palette()));
    logo.setDevicePixelRatio(dpr);
    m_logo->setPixmap(QPixmap::fromImage(logo));
}

void EmptyChatHint::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Both colours are computed from the palette when set, so they would stay stale unless applied
    // again here.
    if (event->type() == QEvent::PaletteChange) {
        refreshLogo();
        Theme::setTextColor(m_subtitle, Theme::secondary(palette()));
    }
}
