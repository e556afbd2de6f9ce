#pragma once

#include <QString>
#include <QStringList>

#include <exception>

// Small rules that the background-work screens share: how texts are trimmed and what
// a failure reads as. (A server's identifier becomes one request path segment in
// APIClient, the only place requests are made.)
namespace Background {

// Trimmed of white space and line breaks at both ends.
QString trimmed(const QString &text);
// Trimmed of spaces and tabs (any horizontal white space) at both ends; line breaks stay.
QString trimmedSpaces(const QString &text);

// The text a failed request shows: the error's own description, else a general one.
// A cancelled request reads "The request was cancelled." (the screens that report
// cancellation show it like any other failure).
QString failureText(const std::exception_ptr &failure);

// Every word with its first letter in upper case and the rest in lower case; words
// are split at white space, which is kept as it was.
QString capitalizedWords(const QString &text);

// The user-perceived characters of `text`, counted no further than `limit` + 1, so
// that a length check of a very long text stops early.
int graphemesUpTo(const QString &text, int limit);

// A new identifier for one request, a UUID in lower case.
QString newRequestId();

}  // namespace Background
