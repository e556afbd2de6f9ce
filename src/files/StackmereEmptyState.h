#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QHBoxLayout;

// The centred placeholder of a list with nothing to show: a symbol over a headline,
// an optional description, and the caller's buttons below. It takes all the room
// offered and centres its content.
//
// Object names: "emptyState", "emptyStateTitle", "emptyStateMessage".
class StackmereEmptyState : public QWidget {
    Q_OBJECT
public:
    StackmereEmptyState(QString title, QString systemImage, std::optional<QString> message,
                        QList<QWidget *> actions = {}, QWidget *parent = nullptr);

    const QString &title() const { return m_title; }
    const QString &systemImage() const { return m_image; }
    const std::optional<QString> &message() const { return m_message; }
    // Replaces everything it shows; the old action buttons are deleted.
    void setContent(QString title, QString systemImage, std::optional<QString> message, QList<QWidget *> actions = {});
    QList<QWidget *> actions() const { return m_actions; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QString m_title;
    QString m_image;
    std::optional<QString> m_message;
    QList<QWidget *> m_actions;
    QLabel *m_symbol;
    QLabel *m_titleLabel;
    QLabel *m_messageLabel;
    QHBoxLayout *m_actionRow;
};
