#include "ui/LinkOpener.h"

#include <QDesktopServices>

namespace LinkOpener {

namespace {

Desktop &desktop()
{
    static Desktop current = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return current;
}

} // namespace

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
    return desktop()(url);
}

ScopedDesktop::ScopedDesktop(Desktop replacement) : m_previous(std::move(desktop()))
{
    desktop() = std::move(replacement);
}

ScopedDesktop::~ScopedDesktop()
{
    desktop() = std::move(m_previous);
}

} // namespace LinkOpener
