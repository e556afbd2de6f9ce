#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// Finds addresses in plain text, the way a desktop's link detector does: web
// addresses with a scheme ("https://…", "ftp://…"), "www." addresses and bare host
// names with a known top-level domain (both read as http), and e-mail addresses
// (read as mailto). Trailing punctuation and unbalanced closing brackets are left
// out of a match. One detector serves the whole process; it keeps no state.
class LinkDetector {
public:
    struct Match {
        qsizetype start = 0;  // in UTF-16 units of the text
        qsizetype length = 0;
        QUrl url;
    };

    static const LinkDetector &shared();

    QList<Match> matches(const QString &text) const;

    // "scheme:rest" with a scheme of 2 to 32 letters, digits, "+", "." or "-".
    static bool isAbsoluteURI(const QString &text);
    static bool isEmailAddress(const QString &text);

private:
    LinkDetector() = default;
};
