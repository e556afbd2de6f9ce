/*
 * Shows that an answer is being written, with a label and a running time that are both derived
 * anew from the start time and the current time. Every change goes through tick(): the
 * constructor, the setters, the one-second timer and each showing call it. As nothing is counted
 * up, a late or missed tick cannot make the time drift. The timer runs only between a show and a
 * hide event.
 */
#include "chatui/StreamingIndicator.h"

#include "chatui/TabularDigitsLabel.h"
#include "chatui/TypingDots.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>

#include <cmath>

using Theme::TextStyle;

namespace {
constexpr qint64 kShowElapsedFrom = 15;
}  // namespace

// The environment is kept as a plain pointer and read at every tick, so one passed in must outlive
// this widget.
StreamingIndicator::StreamingIndicator(std::optional<QString> status, QDateTime startedAt,
                                       const ChatViewEnvironment *environment, QWidget *parent)
    : QWidget(parent)
    , m_status(std::move(status))
    , m_startedAt(std::move(startedAt))
    , m_environment(environment ? environment : &ChatViewEnvironment::standard())
{
    setObjectName(QStringLiteral("streamingIndicator"));
    // One element for assistive technologies.
    setAccessibleName(tr("Working"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_dots = new TypingDots(&m_environment->viewClock(), this);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("indicatorLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Theme::font(TextStyle::footnote));
    m_elapsed = new TabularDigitsLabel(this);
    m_elapsed->setObjectName(QStringLiteral("indicatorElapsed"));
    // The label's own face (a monospaced one would stand out) with digits of one
    // width, and room for the widest usual time: the row does not jiggle as it counts.
    m_elapsed->setFont(Theme::font(TextStyle::footnote));
    m_elapsed->setMinimumWidth(
        int(std::ceil(TabularDigitsLabel::positions(m_elapsed->font(), QStringLiteral("· 00:00")).constLast())));
    row->addWidget(m_dots, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_elapsed, 0, Qt::AlignVCenter);
    row->addStretch(1);
    Theme::setTextColor(m_label, Theme::secondary(palette()));
    Theme::setTextColor(m_elapsed, Theme::tertiary(palette()));
    m_ticks.setInterval(1000);
    connect(&m_ticks, &QTimer::timeout, this, &StreamingIndicator::tick);
    // Fills both labels before the first showing, so the size is right when a layout first asks
    // for it.
    tick();
}

QString StreamingIndicator::label(const std::optional<QString> &status, const QDateTime &startedAt,
                                  const QDateTime &now, const WorkingLabel &workingLabel)
{
    // An empty status counts as none; otherwise the row would show dots without words.
    if (status && !status->isEmpty())
        return *status;
    if (workingLabel)
        return workingLabel(startedAt, now);
    return tr("Working…");
}

std::optional<QString> StreamingIndicator::elapsedText(const QDateTime &startedAt, const QDateTime &now)
{
    // Part seconds are cut off, so 14.9 s is still 14 and shows nothing.
    const qint64 seconds = std::max<qint64>(0, startedAt.msecsTo(now) / 1000);
    if (seconds < kShowElapsedFrom)
        return std::nullopt;
    // 75 s gives "· 1:15". Minutes do not roll over into hours: 3725 s gives "· 62:05".
    return QStringLiteral("· %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void StreamingIndicator::setStatus(const std::optional<QString> &status)
{
    if (status == m_status)
        return;
    m_status = status;
    // Redraws now rather than up to a second later at the next timeout.
    tick();
}

void StreamingIndicator::setStartedAt(const QDateTime &startedAt)
{
    if (startedAt == m_startedAt)
        return;
    m_startedAt = startedAt;
    tick();
}

void StreamingIndicator::tick()
{
    const QDateTime now = m_environment->currentTime();
    m_label->setText(label(m_status, m_startedAt, now, m_environment->workingLabel));
    const std::optional<QString> elapsed = elapsedText(m_startedAt, now);
    m_elapsed->setText(elapsed.value_or(QString()));
    m_elapsed->setVisible(elapsed.has_value());
}

QString StreamingIndicator::shownLabel() const
{
    return m_label->text();
}

std::optional<QString> StreamingIndicator::shownElapsed() const
{
    // Asks for the label's own hidden flag, which tick() sets. isVisible() would also be false
    // whenever the indicator itself is not on screen.
    if (m_elapsed->isHidden())
        return std::nullopt;
    return m_elapsed->text();
}

void StreamingIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The texts stood still while the timer was off, so they are brought up to date before the
    // first wait of a second.
    tick();
    m_ticks.start();
}

void StreamingIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_ticks.stop();
}
