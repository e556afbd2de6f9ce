/*
 * Shows how a task's completion e-mail stands, as a tinted symbol beside the status text and an
 * optional error below it. The constructor builds the three labels once and then calls set(),
 * which is also the way to bring the row up to date later. set() asks look() for wording, symbol
 * and hue together, so the three always belong to the same status. The row keeps no copy of the
 * status; what it shows lives in the labels.
 */
#include "background/MacNotificationStatusRow.h"

#include "background/BackgroundSupport.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

MacNotificationStatusRow::Look MacNotificationStatusRow::look(const QString &status)
{
    using Hue = StatusStyle::Hue;
    static const QHash<QString, Look> table = {
        {QStringLiteral("off"),
         {QStringLiteral("Console only (email off)"), QStringLiteral("envelope"), Hue::secondary}},
        {QStringLiteral("pending"), {QStringLiteral("Not confirmed yet"), QStringLiteral("paperplane"), Hue::secondary}},
        {QStringLiteral("not_attempted"),
         {QStringLiteral("No delivery attempted"), QStringLiteral("envelope"), Hue::secondary}},
        {QStringLiteral("sending"), {QStringLiteral("Sending\u2026"), QStringLiteral("paperplane"), Hue::secondary}},
        {QStringLiteral("accepted"),
         {QStringLiteral("Mail service accepted"), QStringLiteral("checkmark.seal"), Hue::green}},
        {QStringLiteral("failed"),
         {QStringLiteral("Email send failed (result still ready)"), QStringLiteral("exclamationmark.triangle"),
          Hue::red}},
        {QStringLiteral("unknown"),
         {QStringLiteral("Delivery outcome unknown"), QStringLiteral("envelope"), Hue::orange}},
        {QStringLiteral("suppressed"),
         {QStringLiteral("Email skipped (quiet update)"), QStringLiteral("envelope"), Hue::secondary}},
    };
    // The match is exact and case-sensitive: "failed" finds the entry with the red triangle, while
    // "Failed" falls through to the neutral envelope below.
    const auto it = table.constFind(status);
    if (it != table.constEnd())
        return it.value();
    return {Background::capitalizedWords(status), QStringLiteral("envelope"), Hue::secondary};
}

MacNotificationStatusRow::MacNotificationStatusRow(const QString &status, const std::optional<QString> &error,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_text(new QLabel(this))
    , m_error(new QLabel(this))
{
    setObjectName(QStringLiteral("notificationStatusRow"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_text->setObjectName(QStringLiteral("notificationText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(Theme::font(Theme::TextStyle::callout));
    m_error->setObjectName(QStringLiteral("notificationError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(Theme::font(Theme::TextStyle::caption2));
    // Room for two lines of text plus two pixels: with a line spacing of 14 that is 14 * 2 + 2 =
    // 30, so a long error can't stretch the row.
    m_error->setMaximumHeight(QFontMetrics(m_error->font()).lineSpacing() * 2 + 2);
    Theme::setTextColor(m_error, Theme::secondary(palette()));
    texts->addWidget(m_text);
    texts->addWidget(m_error);
    layout->addWidget(m_symbol, 0, Qt::AlignVCenter);
    layout->addLayout(texts, 1);
    set(status, error);
}

void MacNotificationStatusRow::set(const QString &status, const std::optional<QString> &error)
{
    const Look l = look(status);
    const int size = Theme::symbolSize(Theme::TextStyle::callout);
    m_symbol->setPixmap(Theme::symbol(l.symbol, size, StatusStyle::color(l.hue, palette()), devicePixelRatioF()));
    // A pixmap can't be asked which symbol it was drawn from, so the name is kept beside it as a
    // property.
    m_symbol->setProperty("symbol", l.symbol);
    m_text->setText(l.text);
    m_error->setText(error.value_or(QString()));
    // A missing error and an empty one are treated alike: the label is hidden and leaves no gap
    // under the status text.
    m_error->setVisible(error && !error->isEmpty());
}
