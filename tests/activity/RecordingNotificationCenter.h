/*
 * Stands in for the notification service so a test can run code against it, then read back the
 * requests. The request methods are coroutines: each stores its argument first, then throws if
 * `refuse` is set, so a refused request is still on record. The throw surfaces where the returned
 * task is awaited, not at the call.
 */
#pragma once

// A notification center that records what it is asked and answers at once, or
// refuses when told to. `timeline`, when set, gets one line per request.

#include "activity/UserNotificationCenter.h"

#include <QList>
#include <QStringList>

class RecordingNotificationCenter final : public UserNotificationCenter {
public:
    QCoro::Task<bool> requestAuthorization(AuthorizationOptions options) override
    {
        authorizations.append(options);
        note(QStringLiteral("authorize"));
        if (refuse)
            throw Error(QStringLiteral("refused"));
        co_return grant;
    }
    Delegate *delegate() const override { return m_delegate; }
    void setDelegate(Delegate *delegate) override { m_delegate = delegate; }
    void setNotificationCategories(QList<Category> list) override { categories = std::move(list); }
    QCoro::Task<> add(Request request) override
    {
        added.append(request);
        note(QStringLiteral("notify ") + request.identifier);
        if (refuse)
            throw Error(QStringLiteral("refused"));
        co_return;
    }
    QCoro::Task<> setBadgeCount(int count) override
    {
        badges.append(count);
        if (refuse)
            throw Error(QStringLiteral("refused"));
        co_return;
    }

    QList<AuthorizationOptions> authorizations;
    // Holds the latest set, since each call replaces it, while the other lists grow.
    QList<Category> categories;
    QList<Request> added;
    QList<int> badges;
    bool grant = true;
    bool refuse = false;
    // Not owned: the list must outlive its use here. Sharing one list with other recorders shows
    // the order of events across them.
    QStringList *timeline = nullptr;

private:
    void note(const QString &line)
    {
        if (timeline)
            timeline->append(line);
    }
    Delegate *m_delegate = nullptr;
};
