#pragma once

#include "records/Role.h"

#include <QWidget>

class QLabel;

// The greeting of a chat without messages: the product mark, "What can I help you
// with today?" and a line about the Tovrin (its industry and function, else its name).
//
// Object names: "emptyChatHint", "hintTitle", "hintSubtitle".
class EmptyChatHint : public QWidget {
    Q_OBJECT
public:
    explicit EmptyChatHint(Role role, QWidget *parent = nullptr);

    void setRole(const Role &role);
    // The last line: the role's subtitle when it has one, else its name.
    static QString subtitleText(const Role &role);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshLogo();

    Role m_role;
    QLabel *m_logo;
    QLabel *m_subtitle;
};
