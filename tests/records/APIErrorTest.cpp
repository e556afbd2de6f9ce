/*
 * Pins the texts APIError gives the user and how errorBodyPrefix() shortens a body: by bytes, with
 * an empty string when the bytes kept are not valid UTF-8.
 */
#include "records/APIError.h"

#include <gtest/gtest.h>

TEST(APIError, UserTexts)
{
    EXPECT_EQ(APIError::badStatus(500, QStringLiteral("oops")).errorDescription(), QStringLiteral("Server 500: oops"));
    EXPECT_EQ(APIError::badStatus(404, QString()).errorDescription(), QStringLiteral("Server 404: "));
    EXPECT_EQ(APIError::decoding(QStringLiteral("x")).errorDescription(), QStringLiteral("Decode failed: x"));
    EXPECT_EQ(APIError::transport(QStringLiteral("offline")).errorDescription(), QStringLiteral("offline"));
    EXPECT_EQ(APIError::noToken().errorDescription(), QStringLiteral("No session token."));
    // Cancelling gives no text at all, which differs from an empty one.
    EXPECT_FALSE(APIError::cancelled().errorDescription().has_value());
}

TEST(APIError, ErrorBodyIsCutAtByteLimitsWithStrictUtf8)
{
    const QByteArray ascii(1000, 'a');
    EXPECT_EQ(errorBodyPrefix(ascii, 400).size(), 400);
    EXPECT_EQ(errorBodyPrefix(ascii, 300).size(), 300);
    // "é" is two bytes; starting at byte 399 it straddles the 400-byte cut.
    const QByteArray straddling = QByteArray(399, 'a') + QByteArray("\xC3\xA9") + QByteArray(10, 'b');
    // The first 400 bytes end on a lone 0xC3, so the whole prefix is dropped, not trimmed; 401
    // bytes complete the pair and give 400 characters.
    EXPECT_EQ(errorBodyPrefix(straddling, 400), QString());
    EXPECT_EQ(errorBodyPrefix(straddling, 401), QString(399, QLatin1Char('a')) + QChar(0xE9));
    EXPECT_EQ(errorBodyPrefix(QByteArray("\xFF\xFE"), 400), QString());
    EXPECT_EQ(errorBodyPrefix(QByteArray(), 400), QString());
}
