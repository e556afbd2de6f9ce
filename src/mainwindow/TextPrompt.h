#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// An alert with one text field: a title, the field with its placeholder, an
// optional message, a confirming button and "Cancel". Opened with open(); the field's
// text goes to `onText` as it is typed; the confirming button runs `onConfirm`, and
// "Cancel", Escape or closing the window run `onCancel`. Either way it closes and
// deletes itself.
//
// Object names: the caller's; "promptSubject", "promptField", "promptConfirm",
// "promptCancel".
class TextPrompt : public QDialog {
    Q_OBJECT
public:
    struct Content {
        QString title;
        QString placeholder;
        QString message;
        QString confirm;
        QString text;
        // What the prompt is about, under the title ("For Ledger"); none when empty.
        QString subject;
    };

    TextPrompt(QWidget *parent, const char *objectName, Content content, std::function<void(QString)> onText,
               std::function<void()> onConfirm, std::function<void()> onCancel);

    QLineEdit *field() const { return m_field; }
    // Closes without running either action (the model closed it).
    void dismissQuietly();
    // Answered or dismissed: on its way out, though not yet deleted.
    bool isFinished() const { return m_finished; }

protected:
    void done(int result) override;

private:
    QLineEdit *m_field;
    std::function<void()> m_onConfirm;
    std::function<void()> m_onCancel;
    bool m_finished = false;
};
