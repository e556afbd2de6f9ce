#include "ui/LinkOpener.h"

#include <QDesktopServices>
#include <QStringList>

namespace LinkOpener {

namespace {

Desktop &desktop()
{
    static Desktop current = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return current;
}

// A mail link as the mail program should see it: the address and the fields that
// only fill in a message (subject, body, cc, bcc). Any other field goes, whatever
// its case or encoding: some mail programs read "attach=" or "attachment=" as a
// local file to attach, and a link from an answer must never send the user's files.
QUrl mailLink(const QUrl &url)
{
    static const QStringList kept = {QStringLiteral("subject"), QStringLiteral("body"), QStringLiteral("cc"),
                                     QStringLiteral("bcc")};
    QUrl safe;
    safe.setScheme(QStringLiteral("mailto"));
    safe.setPath(url.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    QStringList fields;
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &field : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const QString name
            = QUrl::fromPercentEncoding(field.section(QLatin1Char('='), 0, 0).toLatin1()).trimmed().toLower();
        if (kept.contains(name))
            fields.append(field);
    }
    if (!fields.isEmpty())
        safe.setQuery(fields.join(QLatin1Char('&')), QUrl::TolerantMode);
    return safe;
}

}  // namespace

bool isAllowed(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool open(const QUrl &url)
{
    if (!isAllowed(url))
        return false;
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0)
        return desktop()(mailLink(url));
    return desktop()(url);
}

ScopedDesktop::ScopedDesktop(Desktop replacement)
    : m_previous(std::move(desktop()))
{
    desktop() = std::move(replacement);
}

ScopedDesktop::~ScopedDesktop()
{
    desktop() = std::move(m_previous);
}

}  // namespace LinkOpener
