#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One notification of the server; identified by `id`.
struct AppNotification {
    QString id;
    QString title;
    QString body;
    std::optional<QString> type;
    std::optional<QString> priority;
    std::optional<QString> deepLink;
    std::optional<QString> createdAt;  // ISO 8601 text, compared only as text

    static AppNotification fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const AppNotification &) const = default;
};

size_t qHash(const AppNotification &notification, size_t seed = 0);

// The notifications answer, in the server's order.
struct NotificationsResponse {
    QList<AppNotification> notifications;

    static NotificationsResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
