#pragma once

// Small checks shared by the record tests.

#include "records/Json.h"

#include <QByteArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <concepts>
#include <functional>

namespace record_test {

template<typename T>
bool decodes(const char *text)
{
    return json::tryDecode<T>(QByteArray(text)).has_value();
}

// Decoding and encoding again gives back exactly the object that came in: every key
// is read and written under the same name. Records with equality also decode equal.
template<typename T>
void expectRoundTrip(const char *text)
{
    const QJsonObject in = json::parseObject(QByteArray(text));
    const T decoded = T::fromJson(in);
    EXPECT_EQ(decoded.toJson(), in) << text << "\nwrote " << json::compact(decoded.toJson()).toStdString();
    if constexpr (std::equality_comparable<T>) {
        EXPECT_EQ(T::fromJson(decoded.toJson()), decoded) << text;
    }
}

// One row of a strict-decoding table: which record, which body, and whether it decodes.
struct DecodeCase {
    const char *what;
    std::function<bool(const QByteArray &)> decodes;
    const char *json;
    bool ok;
};

template<typename T>
std::function<bool(const QByteArray &)> decoderOf()
{
    return [](const QByteArray &body) { return json::tryDecode<T>(body).has_value(); };
}

template<typename Cases>
void expectDecoding(const Cases &cases)
{
    for (const DecodeCase &c : cases)
        EXPECT_EQ(c.decodes(QByteArray(c.json)), c.ok) << c.what;
}

}  // namespace record_test
