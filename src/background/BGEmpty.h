#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// The background-work empty state: the symbol "tray", a title as a headline and a
// message in callout size, stacked and centred, as wide as the space allows.
// Object names: "bgEmpty", "bgEmptyTitle", "bgEmptyMessage".
class BGEmpty : public QWidget {
    Q_OBJECT
public:
    BGEmpty(const QString &title, const QString &message, QWidget *parent = nullptr);

    void setTexts(const QString &title, const QString &message);
    QString title() const;
    QString message() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    QLabel *m_symbol;
    QLabel *m_title;
    QLabel *m_message;
};
