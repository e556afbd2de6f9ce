#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Text lengths as users count them: user-perceived characters (grapheme clusters).
int graphemeCount(const QString &text);

// The first `count` user-perceived characters of `text`.
QString leftGraphemes(const QString &text, int count);

// The last `count` user-perceived characters of `text`.
QString rightGraphemes(const QString &text, int count);

// Byte counts in decimal units (1 kB = 1,000 bytes) with at most one decimal, the
// way file sizes are shown: "0 bytes", "950 bytes", "1.5 MB", "2 GB".
QString byteCountText(qint64 bytes);

// All of `text` as a base-10 integer with an optional sign ("+" or "-"), or none when
// it holds anything else or does not fit in 64 bits.
std::optional<qint64> decimalInteger(QStringView text);
