#pragma once

#include "ui/StatusStyle.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

// The state of a task's completion e-mail: a symbol in the status colour, the status
// text and, when there is one, the error under it.
// Object names: "notificationText", "notificationError".
class MacNotificationStatusRow : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QString text;
        QString symbol;
        StatusStyle::Hue hue;
    };
    // By the status text, compared exactly; any other text reads as itself capitalised.
    static Look look(const QString &status);

    MacNotificationStatusRow(const QString &status, const std::optional<QString> &error, QWidget *parent = nullptr);
    void set(const QString &status, const std::optional<QString> &error);

private:
    QLabel *m_symbol;
    QLabel *m_text;
    QLabel *m_error;
};
