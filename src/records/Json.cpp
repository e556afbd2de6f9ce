/*
 * Implements the strict reading and writing on which the records' fromJson and toJson rest. Each
 * required reader fetches its value through member(), which throws when it is missing or null, and
 * then checks the type; the optional readers go through optMember() and give none in that case. A
 * wrong type ends in fail() for both kinds. Errors leave as JsonDecodeError, whose text starts
 * with the key, so the nested readers can put their own path in front.
 */
#include "records/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace json {

namespace {
const char *typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "a boolean";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::String:
        return "a string";
    case QJsonValue::Array:
        return "an array";
    case QJsonValue::Object:
        return "an object";
    case QJsonValue::Undefined:
        return "nothing";
    }
    return "something else";
}

QJsonValue member(const QJsonObject &o, const QString &key)
{
    const auto it = o.constFind(key);
    // missing() never returns, so the iterator is not read when it stands at the end.
    if (it == o.constEnd() || it.value().isNull() || it.value().isUndefined())
        missing(key);
    return it.value();
}

// Optional member: none when missing or null.
std::optional<QJsonValue> optMember(const QJsonObject &o, const QString &key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd() || it.value().isNull() || it.value().isUndefined())
        return std::nullopt;
    return it.value();
}
}  // namespace

void fail(const QString &key, const char *expected, const QJsonValue &found)
{
    // A number under `title` where text is needed gives "title: expected a string, found a
    // number".
    throw JsonDecodeError(
        QStringLiteral("%1: expected %2, found %3").arg(key, QLatin1String(expected), QLatin1String(typeName(found))));
}

void missing(const QString &key)
{
    throw JsonDecodeError(QStringLiteral("%1: required value is missing").arg(key));
}

QJsonObject parseObject(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodeError(
            QStringLiteral("The data is not valid JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
    // Valid JSON is not enough: a body such as [1, 2] parses but is refused here, because records
    // are read from objects.
    if (!doc.isObject())
        throw JsonDecodeError(QStringLiteral("Expected a JSON object at the top level"));
    return doc.object();
}

std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Integers are taken from the variant because a double is exact only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong || variant.typeId() == QMetaType::Int)
        return variant.toLongLong();
    // Numbers held as doubles pass only when whole, so 3.0 gives 3 and 3.5 gives none.
    const double d = value.toDouble();
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    // The checks above keep this cast defined; converting a double outside the target's range is
    // undefined behaviour.
    return static_cast<qint64>(d);
}

QString text(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = member(o, key);
    if (!v.isString())
        fail(key, "a string", v);
    return v.toString();
}

bool flag(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = member(o, key);
    if (!v.isBool())
        fail(key, "a boolean", v);
    return v.toBool();
}

qint64 int64(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = member(o, key);
    const auto n = wholeNumber(v);
    if (!n)
        fail(key, "a whole number within 64 bits", v);
    return *n;
}

double number(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = member(o, key);
    if (!v.isDouble())
        fail(key, "a number", v);
    return v.toDouble();
}

QJsonObject object(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = member(o, key);
    if (!v.isObject())
        fail(key, "an object", v);
    return v.toObject();
}

QJsonArray array(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = member(o, key);
    if (!v.isArray())
        fail(key, "an array", v);
    return v.toArray();
}

namespace {
QStringList textsOf(const QJsonArray &a, const QString &key)
{
    QStringList out;
    out.reserve(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        // The index goes into the error, as in "tags[1]". A null element fails too, unlike a null
        // optional member.
        if (!a.at(i).isString())
            fail(key + QStringLiteral("[%1]").arg(i), "a string", a.at(i));
        out.append(a.at(i).toString());
    }
    return out;
}
}  // namespace

QStringList textList(const QJsonObject &o, const QString &key)
{
    return textsOf(array(o, key), key);
}

QMap<QString, QString> textMap(const QJsonObject &o, const QString &key)
{
    const QJsonObject inner = object(o, key);
    QMap<QString, QString> out;
    for (auto it = inner.begin(); it != inner.end(); ++it) {
        // The path names the inner member, so a bad `de` inside `labels` is reported as
        // "labels.de".
        if (!it.value().isString())
            fail(key + QStringLiteral(".") + it.key(), "a string", it.value());
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

std::optional<QString> optText(const QJsonObject &o, const QString &key)
{
    const auto v = optMember(o, key);
    if (!v)
        return std::nullopt;
    // Only missing and null count as absent. A value of another type throws, so a malformed answer
    // is not mistaken for one that leaves the member out.
    if (!v->isString())
        fail(key, "a string", *v);
    return v->toString();
}

std::optional<bool> optFlag(const QJsonObject &o, const QString &key)
{
    const auto v = optMember(o, key);
    if (!v)
        return std::nullopt;
    if (!v->isBool())
        fail(key, "a boolean", *v);
    return v->toBool();
}

std::optional<qint64> optInt64(const QJsonObject &o, const QString &key)
{
    const auto v = optMember(o, key);
    if (!v)
        return std::nullopt;
    const auto n = wholeNumber(*v);
    if (!n)
        fail(key, "a whole number within 64 bits", *v);
    // Holds a value here, since fail() does not return.
    return n;
}

std::optional<double> optNumber(const QJsonObject &o, const QString &key)
{
    const auto v = optMember(o, key);
    if (!v)
        return std::nullopt;
    if (!v->isDouble())
        fail(key, "a number", *v);
    return v->toDouble();
}

std::optional<QJsonObject> optObject(const QJsonObject &o, const QString &key)
{
    const auto v = optMember(o, key);
    if (!v)
        return std::nullopt;
    if (!v->isObject())
        fail(key, "an object", *v);
    return v->toObject();
}

std::optional<QJsonArray> optArray(const QJsonObject &o, const QString &key)
{
    const auto v = optMember(o, key);
    if (!v)
        return std::nullopt;
    if (!v->isArray())
        fail(key, "an array", *v);
    return v->toArray();
}

std::optional<QStringList> optTextList(const QJsonObject &o, const QString &key)
{
    const auto a = optArray(o, key);
    if (!a)
        return std::nullopt;
    // An empty array gives a present, empty list; none is kept for a missing or null member.
    return textsOf(*a, key);
}

void put(QJsonObject &o, const QString &key, const QString &v)
{
    // Inserting replaces an existing value, so the last put for a key wins.
    o.insert(key, v);
}
// Pass text as a QString: a bare string literal would convert to bool and land in this overload.
void put(QJsonObject &o, const QString &key, bool v)
{
    o.insert(key, v);
}
// The argument must be exactly qint64; a plain int converts equally well to bool, qint64 and
// double, and the call would be ambiguous.
void put(QJsonObject &o, const QString &key, qint64 v)
{
    o.insert(key, QJsonValue(v));
}
void put(QJsonObject &o, const QString &key, double v)
{
    o.insert(key, v);
}
void put(QJsonObject &o, const QString &key, const QStringList &v)
{
    o.insert(key, QJsonArray::fromStringList(v));
}
void put(QJsonObject &o, const QString &key, const QJsonObject &v)
{
    o.insert(key, v);
}
void put(QJsonObject &o, const QString &key, const QJsonArray &v)
{
    o.insert(key, v);
}

QByteArray compact(const QJsonObject &o)
{
    // The result is one line, with members in QJsonObject's sorted key order rather than the order
    // of the put calls.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace json
