/*
 * Converts workforce sections to and from JSON, one at a time as objects or as a whole list in
 * bytes. The list functions are the outer layer: they handle the document and its top-level array,
 * and leave the entries to the json helpers.
 */
#include "records/WorkforceSection.h"

#include "records/Json.h"
#include "records/RecordHash.h"

#include <QJsonDocument>
#include <QJsonParseError>

WorkforceSection WorkforceSection::fromJson(const QJsonObject &o)
{
    WorkforceSection s;
    s.id = json::text(o, QStringLiteral("id"));
    s.name = json::text(o, QStringLiteral("name"));
    s.roleIds = json::textList(o, QStringLiteral("roleIds"));
    return s;
}

QJsonObject WorkforceSection::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("name"), name);
    json::put(o, QStringLiteral("roleIds"), roleIds);
    return o;
}

QList<WorkforceSection> WorkforceSection::listFromJson(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Checked before the shape, because a failed parse gives a null document, which would
    // otherwise be reported as not being an array.
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodeError(QStringLiteral("The data is not valid JSON (%1)").arg(error.errorString()));
    if (!doc.isArray())
        throw JsonDecodeError(QStringLiteral("Expected a JSON array of sections"));
    return json::recordsOf<WorkforceSection>(doc.array(), QStringLiteral("sections"));
}

QByteArray WorkforceSection::listToJson(const QList<WorkforceSection> &sections)
{
    // The array is the top level, with no object around it, which is the shape that listFromJson
    // requires.
    return QJsonDocument(json::arrayOf(sections)).toJson(QJsonDocument::Compact);
}

size_t qHash(const WorkforceSection &s, size_t seed)
{
    // id, name, the number of members, then each member in order.
    return recordhash::all(seed, s.id, s.name, s.roleIds);
}
