#pragma once

#include <QHash>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

// An alert bound to an optional field of a model: it is shown (with open(), never a
// nested exec() loop) while the field holds a value, and any dismissal (a button,
// Escape, closing the window) clears the field. Clearing the field from the model
// side closes a shown alert. Call sync() whenever the field changes: an alert on
// screen then shows the field's newest value.
class AlertBinding : public QObject {
    Q_OBJECT
public:
    struct Button {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        std::function<void()> action;  // runs after the field has been cleared
    };
    // What the alert shows for the field's current value.
    struct Content {
        QString title;
        QString text;           // plain text, never interpreted as markup
        QList<Button> buttons;  // none: one "OK"
    };

    AlertBinding(QWidget *host, std::function<bool()> isSet, std::function<void()> clear,
                 std::function<Content()> content, QObject *parent = nullptr);
    ~AlertBinding() override;

    void sync();
    // The alert on screen; null while none is shown. Object name "alert".
    QMessageBox *box() const { return m_box; }

private:
    void fill(QMessageBox *box, const Content &content);
    void dismissed(QAbstractButton *clicked);

    QPointer<QWidget> m_host;
    std::function<bool()> m_isSet;
    std::function<void()> m_clear;
    std::function<Content()> m_content;
    QPointer<QMessageBox> m_box;
    QHash<QAbstractButton *, std::function<void()>> m_actions;
    bool m_closing = false;
};
