#pragma once

#include <QUrl>

#include <functional>

// The one way a link leaves the client for the desktop. Links in answers are chosen
// by the server and the agent, so only web and mail links are handed on: http,
// https and mailto. Anything else (file:, custom schemes, launchers) is dropped.
namespace LinkOpener {

// True for http, https and mailto links (scheme compared in lower case).
bool isAllowed(const QUrl &url);

// Hands an allowed link to the desktop (a mail link with only its address and its
// subject, body, cc and bcc fields); false, opening nothing, otherwise.
bool open(const QUrl &url);

// What hands a link to the desktop (QDesktopServices by default); tests record.
using Desktop = std::function<bool(const QUrl &)>;
// Replaces the desktop hand-off for the lifetime of the object.
class ScopedDesktop {
public:
    explicit ScopedDesktop(Desktop desktop);
    ~ScopedDesktop();
    ScopedDesktop(const ScopedDesktop &) = delete;
    ScopedDesktop &operator=(const ScopedDesktop &) = delete;

private:
    Desktop m_previous;
};

}  // namespace LinkOpener
