#pragma once

#include "records/StackmereError.h"
#include "ui/AlertBinding.h"

#include <QObject>
#include <QStringList>

#include <memory>

class ChatViewModel;
class QWidget;

// The chat's alert for a failed file action (opening, attaching, uploading): shown
// while the chat model holds a file error, with buttons chosen by the kind of error:
// "Refresh Files" for a file that is gone or changed, "Retry" for a passing trouble
// the model can repeat, "Sign In" for an expired session, else "OK". Every button,
// and any other dismissal, clears the model's file error first.
class FileActionAlert : public QObject {
    Q_OBJECT
public:
    static inline const QString defaultTitle = QStringLiteral("Couldn\u2019t complete that file action");

    FileActionAlert(QWidget *host, std::shared_ptr<ChatViewModel> vm);

    // The buttons, in order, for an error of `kind` with or without a retry action.
    static QStringList buttonTitles(StackmereError::Kind kind, bool hasRetry);
    static AlertBinding::Content content(ChatViewModel &vm);
    // Clears fileError, fileErrorTitle and fileErrorRetry, in this order.
    static void clear(ChatViewModel &vm);

    QMessageBox *box() const { return m_binding->box(); }

private:
    std::shared_ptr<ChatViewModel> m_vm;
    AlertBinding *m_binding;
};
