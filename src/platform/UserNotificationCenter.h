#pragma once

#include "base/TaskHandle.h"

#include <QCoroTask>
#include <QFlags>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <optional>
#include <string>

// What the client needs of the desktop's notification service: permission, local
// notifications with categories and actions, a delegate that decides how they show
// and hears when one is clicked, and the application's badge count.
class UserNotificationCenter {
public:
    enum class AuthorizationOption { alert = 0x1, sound = 0x2, badge = 0x4 };
    Q_DECLARE_FLAGS(AuthorizationOptions, AuthorizationOption)

    enum class PresentationOption { banner = 0x1, sound = 0x2, badge = 0x4 };
    Q_DECLARE_FLAGS(PresentationOptions, PresentationOption)

    // The action of a click on the notification itself rather than on one of its buttons.
    static inline const QString defaultActionIdentifier = QStringLiteral("default");

    struct Action {
        QString identifier;
        QString title;
        bool opensApplication = false;  // brings the application to the front

        bool operator==(const Action &) const = default;
    };

    struct Category {
        QString identifier;
        QList<Action> actions;

        bool operator==(const Category &) const = default;
    };

    // One local notification, shown at once.
    struct Request {
        QString identifier;  // a request with the identifier of a shown one replaces it
        QString title;
        QString body;
        bool defaultSound = true;
        std::optional<QString> categoryIdentifier;
        QVariantMap userInfo;

        bool operator==(const Request &) const = default;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        // How a notification shows while the application is in front.
        virtual PresentationOptions willPresent(const Request &request) = 0;
        // The user clicked a notification (defaultActionIdentifier) or one of its actions.
        virtual void didReceiveResponse(const QString &requestIdentifier, const QString &actionIdentifier) = 0;
        // The notification left the screen: dismissed, expired or closed by the client.
        virtual void didClose(const QString &requestIdentifier) { Q_UNUSED(requestIdentifier); }
    };

    // Why the service could not do what was asked.
    class Error : public std::exception {
    public:
        explicit Error(QString text)
            : m_text(std::move(text))
            , m_what(m_text.toStdString())
        {}
        const QString &text() const { return m_text; }
        const char *what() const noexcept override { return m_what.c_str(); }

    private:
        QString m_text;
        std::string m_what;
    };

    virtual ~UserNotificationCenter() = default;

    // The desktop's center for this process: the freedesktop notification service
    // and the launcher badge on the session bus.
    static UserNotificationCenter &current();

    // Asks for permission; yields whether it was granted. Throws Error.
    virtual QCoro::Task<bool> requestAuthorization(AuthorizationOptions options) = 0;
    virtual Delegate *delegate() const = 0;
    virtual void setDelegate(Delegate *delegate) = 0;
    // Replaces every category registered before.
    virtual void setNotificationCategories(QList<Category> categories) = 0;
    // Shows a notification. A request still waiting for its turn when `until` is
    // cancelled is dropped with CancellationError. Throws Error.
    virtual QCoro::Task<> add(Request request, CancelToken until = CancelToken()) = 0;
    // Takes every notification of the client that is still shown off the screen.
    virtual void removeAllDeliveredNotifications() = 0;
    // Throws Error.
    virtual QCoro::Task<> setBadgeCount(int count) = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(UserNotificationCenter::AuthorizationOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(UserNotificationCenter::PresentationOptions)
