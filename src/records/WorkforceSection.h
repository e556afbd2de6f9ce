#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// A user-made group of Tovrins in the sidebar, stored locally as JSON under the
// field names themselves. Identified by `id`.
struct WorkforceSection {
    QString id;
    QString name;
    QStringList roleIds;  // display order

    static WorkforceSection fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    // The stored form is one JSON array of sections; one bad section fails it all.
    static QList<WorkforceSection> listFromJson(const QByteArray &body);
    static QByteArray listToJson(const QList<WorkforceSection> &sections);

    bool operator==(const WorkforceSection &) const = default;
};

size_t qHash(const WorkforceSection &section, size_t seed = 0);
