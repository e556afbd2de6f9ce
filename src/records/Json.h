#pragma once

// Strict JSON reading and writing for the service records.
//
// Rules: keys match exactly; keys a record does not name are ignored; a required
// member that is missing, null or of another JSON type fails the whole record
// (and every list and record that holds it); an optional member that is missing or
// null is absent, and of another type fails like a required one; whole numbers are
// range-checked; no defaults are filled in. Writing puts required members always
// and optional ones only when present (never null).

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>

// A record did not decode. `description` names the member and what was wrong.
class JsonDecodeError : public std::exception {
public:
    explicit JsonDecodeError(QString description)
        : m_description(std::move(description))
        , m_what(m_description.toStdString())
    {}
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_description;
    std::string m_what;
};

namespace json {

// Reading a whole body: parses and requires a top-level object.
QJsonObject parseObject(const QByteArray &body);

// Decodes a whole body as record T (T::fromJson(const QJsonObject&)).
template<typename T>
T decode(const QByteArray &body)
{
    return T::fromJson(parseObject(body));
}

// Same, giving none instead of an error.
template<typename T>
std::optional<T> tryDecode(const QByteArray &body)
{
    try {
        return decode<T>(body);
    } catch (const JsonDecodeError &) {
        // Asked for: the caller takes none in place of the reason.
        return std::nullopt;
    }
}

// Whole number of a JSON value: an integer, or a double that is whole, within the
// signed 64-bit range. None for anything else (booleans included).
std::optional<qint64> wholeNumber(const QJsonValue &value);

[[noreturn]] void fail(const QString &key, const char *expected, const QJsonValue &found);
[[noreturn]] void missing(const QString &key);

// --- required members
QString text(const QJsonObject &o, const QString &key);
bool flag(const QJsonObject &o, const QString &key);
qint64 int64(const QJsonObject &o, const QString &key);
double number(const QJsonObject &o, const QString &key);
QJsonObject object(const QJsonObject &o, const QString &key);
QJsonArray array(const QJsonObject &o, const QString &key);
QStringList textList(const QJsonObject &o, const QString &key);
QMap<QString, QString> textMap(const QJsonObject &o, const QString &key);

// --- optional members (missing or null: none)
std::optional<QString> optText(const QJsonObject &o, const QString &key);
std::optional<bool> optFlag(const QJsonObject &o, const QString &key);
std::optional<qint64> optInt64(const QJsonObject &o, const QString &key);
std::optional<double> optNumber(const QJsonObject &o, const QString &key);
std::optional<QJsonObject> optObject(const QJsonObject &o, const QString &key);
std::optional<QJsonArray> optArray(const QJsonObject &o, const QString &key);
std::optional<QStringList> optTextList(const QJsonObject &o, const QString &key);

// Nested records: T::fromJson(const QJsonObject&). An element that fails fails the list.
template<typename T>
T record(const QJsonObject &o, const QString &key)
{
    const QJsonObject inner = object(o, key);
    try {
        return T::fromJson(inner);
    } catch (const JsonDecodeError &e) {
        throw JsonDecodeError(key + QStringLiteral(".") + e.description());
    }
}

template<typename T>
std::optional<T> optRecord(const QJsonObject &o, const QString &key)
{
    if (!optObject(o, key))
        return std::nullopt;
    return record<T>(o, key);
}

template<typename T>
QList<T> recordsOf(const QJsonArray &a, const QString &key)
{
    QList<T> out;
    out.reserve(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QString where = key + QStringLiteral("[%1]").arg(i);
        if (!a.at(i).isObject())
            fail(where, "an object", a.at(i));
        try {
            out.append(T::fromJson(a.at(i).toObject()));
        } catch (const JsonDecodeError &e) {
            throw JsonDecodeError(where + QStringLiteral(".") + e.description());
        }
    }
    return out;
}

template<typename T>
QList<T> list(const QJsonObject &o, const QString &key)
{
    return recordsOf<T>(array(o, key), key);
}

template<typename T>
std::optional<QList<T>> optList(const QJsonObject &o, const QString &key)
{
    const auto a = optArray(o, key);
    if (!a)
        return std::nullopt;
    return recordsOf<T>(*a, key);
}

// An object whose member values are records of T, keyed by member name.
template<typename T>
std::optional<QMap<QString, T>> optRecordMap(const QJsonObject &o, const QString &key)
{
    const auto inner = optObject(o, key);
    if (!inner)
        return std::nullopt;
    QMap<QString, T> out;
    for (auto it = inner->begin(); it != inner->end(); ++it) {
        const QString where = key + QStringLiteral(".") + it.key();
        if (!it.value().isObject())
            fail(where, "an object", it.value());
        try {
            out.insert(it.key(), T::fromJson(it.value().toObject()));
        } catch (const JsonDecodeError &e) {
            throw JsonDecodeError(where + QStringLiteral(".") + e.description());
        }
    }
    return out;
}

// --- writing
void put(QJsonObject &o, const QString &key, const QString &v);
void put(QJsonObject &o, const QString &key, bool v);
void put(QJsonObject &o, const QString &key, qint64 v);
void put(QJsonObject &o, const QString &key, double v);
void put(QJsonObject &o, const QString &key, const QStringList &v);
void put(QJsonObject &o, const QString &key, const QJsonObject &v);
void put(QJsonObject &o, const QString &key, const QJsonArray &v);

template<typename T>
void put(QJsonObject &o, const QString &key, const std::optional<T> &v)
{
    if (v)
        put(o, key, *v);
}

template<typename T>
QJsonArray arrayOf(const QList<T> &items)
{
    QJsonArray a;
    for (const auto &item : items)
        a.append(item.toJson());
    return a;
}

// Compact JSON text of an object.
QByteArray compact(const QJsonObject &o);

}  // namespace json
