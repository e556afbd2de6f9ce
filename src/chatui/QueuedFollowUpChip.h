#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

// A follow-up waiting for the running answer to end: a clock, "Queued: " and the
// text on one line at most 180 points wide, and a button that cancels it, in a
// grey capsule.
class QueuedFollowUpChip : public QWidget {
    Q_OBJECT
public:
    QueuedFollowUpChip(QString text, std::function<void()> onCancel, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString shownText() const;
    QToolButton *cancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QString m_text;
    std::function<void()> m_onCancel;
    QLabel *m_clock;
    QLabel *m_label;
    QToolButton *m_cancel;
};
