#pragma once

#include "records/StackmereError.h"

#include <QString>
#include <QUuid>

#include <functional>

// A storage failure ready to show: a title that names the action and the file, the
// error, and an optional retry. Every failure gets a new identifier, so presenting a
// new one always counts as a change; two failures are equal when their identifiers are.
struct StackmereFailure {
    StackmereFailure(QString failureTitle, StackmereError failure, std::function<void()> retryAction = {})
        : id(QUuid::createUuid())
        , title(std::move(failureTitle))
        , error(std::move(failure))
        , retry(std::move(retryAction))
    {}

    QUuid id;
    QString title;
    StackmereError error;
    std::function<void()> retry;

    bool operator==(const StackmereFailure &other) const { return id == other.id; }
};

// What the user can do about a storage error: sign in again (the session ended), do
// the same again (a passing fault: the network, the service, a rate limit, an
// interrupted upload), or refresh what is shown (the file changed, moved or went away
// meanwhile). Every view that offers a button for a failure starts from this, so a
// given error offers the same way out everywhere.
enum class StackmereRecovery { none, signIn, retry, refresh };
StackmereRecovery recoveryFor(const StackmereError &error);
