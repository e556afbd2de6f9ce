#pragma once

#include "chatui/ChatViewEnvironment.h"

#include <QDateTime>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class TabularDigitsLabel;
class TypingDots;

// The bottom of an answer that is still being written: typing dots, a short working
// label and, after 15 seconds, the time since the answer started. The label is the
// status the bubble passes ("Stop requested…") or, without one, the chat engine's
// rotating working label for the answer's start. Redrawn once a second.
class StreamingIndicator : public QWidget {
    Q_OBJECT
public:
    using WorkingLabel = std::function<QString(const QDateTime &startedAt, const QDateTime &now)>;

    StreamingIndicator(std::optional<QString> status, QDateTime startedAt,
                       const ChatViewEnvironment *environment = nullptr, QWidget *parent = nullptr);

    void setStatus(const std::optional<QString> &status);
    void setStartedAt(const QDateTime &startedAt);

    // The label at `now`: the status when set and not empty, else the working label.
    static QString label(const std::optional<QString> &status, const QDateTime &startedAt, const QDateTime &now,
                         const WorkingLabel &workingLabel);
    // "· m:ss" once 15 s have passed (a start in the future counts as 0); none before.
    static std::optional<QString> elapsedText(const QDateTime &startedAt, const QDateTime &now);

    // One tick of the once-a-second timeline.
    void tick();
    QString shownLabel() const;
    std::optional<QString> shownElapsed() const;
    // The elapsed time's label ("indicatorElapsed"), drawn with tabular digits.
    TabularDigitsLabel *elapsedLabel() const { return m_elapsed; }
    bool isTicking() const { return m_ticks.isActive(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::optional<QString> m_status;
    QDateTime m_startedAt;
    const ChatViewEnvironment *m_environment;
    TypingDots *m_dots;
    QLabel *m_label;
    TabularDigitsLabel *m_elapsed;
    QTimer m_ticks;
};
