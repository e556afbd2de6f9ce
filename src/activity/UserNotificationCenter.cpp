#include "activity/UserNotificationCenter.h"

namespace {

// The center of a desktop without a notification service: it keeps the delegate
// and the categories, and refuses to show anything.
class UnavailableCenter final : public UserNotificationCenter {
public:
    QCoro::Task<bool> requestAuthorization(AuthorizationOptions) override
    {
        throw unavailable();
        co_return false;
    }
    Delegate *delegate() const override { return m_delegate; }
    void setDelegate(Delegate *delegate) override { m_delegate = delegate; }
    void setNotificationCategories(QList<Category> categories) override { m_categories = std::move(categories); }
    QCoro::Task<> add(Request) override
    {
        throw unavailable();
        co_return;
    }
    QCoro::Task<> setBadgeCount(int) override
    {
        throw unavailable();
        co_return;
    }

private:
    static Error unavailable()
    {
        return Error(QStringLiteral("Notifications are not available on this desktop."));
    }
    Delegate *m_delegate = nullptr;
    QList<Category> m_categories;
};

}  // namespace

UserNotificationCenter &UserNotificationCenter::current()
{
    static UnavailableCenter center;
    return center;
}
