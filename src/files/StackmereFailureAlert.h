#pragma once

#include "files/StackmereFailure.h"
#include "ui/AlertBinding.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

// The alert of a storage failure: its title, the error's text (or "Try again in a
// moment."), at most one extra button chosen by the kind of error, then "OK". It is
// bound to the caller's optional failure: shown while it holds one, and any
// dismissal clears it. A later failure replaces one still shown.
class StackmereFailureAlert : public QObject {
    Q_OBJECT
public:
    enum class ExtraButton { none, signIn, tryAgain, refresh };

    using Get = std::function<std::optional<StackmereFailure>()>;
    using Clear = std::function<void()>;

    // The extra button for a failure: "Sign In" for unauthorized; "Try Again" for the
    // passing troubles when the failure has a retry; "Refresh" for a file that is gone
    // or changed when the alert has a refresh action; none otherwise.
    static ExtraButton extraButton(const StackmereFailure &failure, bool hasRefresh);
    static QString extraButtonText(ExtraButton button);
    static QString title(const std::optional<StackmereFailure> &failure);
    static QString message(const StackmereFailure &failure);

    StackmereFailureAlert(QWidget *host, Get failure, Clear clear, std::function<void()> onRefresh = {});
    ~StackmereFailureAlert() override;

    // Call whenever the failure changes.
    void sync();
    // The alert on screen ("alert"); null while none is shown.
    QMessageBox *box() const;

private:
    AlertBinding::Content content() const;

    Get m_get;
    Clear m_clear;
    std::function<void()> m_onRefresh;
    AlertBinding *m_binding;
    std::optional<QUuid> m_shown;
    bool m_replacing = false;
};

// Applies the failure alert to a view (its host). Owned by the host.
StackmereFailureAlert *stackmereFailureAlert(QWidget *host, StackmereFailureAlert::Get failure,
                                             StackmereFailureAlert::Clear clear, std::function<void()> onRefresh = {});
