#pragma once

#include <QString>

// Text lengths as users count them: user-perceived characters (grapheme clusters).
int graphemeCount(const QString &text);

// The first `count` user-perceived characters of `text`.
QString leftGraphemes(const QString &text, int count);

// The last `count` user-perceived characters of `text`.
QString rightGraphemes(const QString &text, int count);
