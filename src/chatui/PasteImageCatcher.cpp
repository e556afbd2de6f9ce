/*
 * Filters the events of the whole application, so a key press is seen here before the widget it is
 * meant for. Each press runs through the checks in handleKeyDown, and when they all pass the
 * callback's answer decides whether the event stops here.
 */
#include "chatui/PasteImageCatcher.h"

#include "chatui/ComposerPaste.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QWidget>

PasteImageCatcher::PasteImageCatcher(QWidget *host, std::function<bool()> onPaste)
    : QObject(host)
    , m_host(host)
    , m_onPaste(std::move(onPaste))
{
    installMonitor();
}

PasteImageCatcher::~PasteImageCatcher()
{
    removeMonitor();
}

void PasteImageCatcher::installMonitor()
{
    // Without an application object the flag stays false, so a later call can still install the
    // filter.
    if (m_installed || !qApp)
        return;
    qApp->installEventFilter(this);
    m_installed = true;
}

void PasteImageCatcher::removeMonitor()
{
    if (!m_installed)
        return;
    // The application object may already be gone at shutdown; the flag is cleared either way.
    if (qApp)
        qApp->removeEventFilter(this);
    m_installed = false;
}

bool PasteImageCatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && handleKeyDown(watched, event))
        return true;
    return QObject::eventFilter(watched, event);
}

bool PasteImageCatcher::handleKeyDown(QObject *watched, QEvent *event)
{
    // The host pointer turns null once the widget is destroyed. The watched object must be a
    // widget because it is cast to one below.
    if (!m_host || !m_onPaste || !watched->isWidgetType())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_V || key->modifiers() != Qt::ControlModifier)
        return false;
    // Only a key typed in the chat's own window, while that window is the active one
    // and nothing modal or popped up sits over it.
    QWidget *window = m_host->window();
    if (!m_host->isVisible() || QApplication::activeWindow() != window || QApplication::activeModalWidget()
        || QApplication::activePopupWidget())
        return false;
    if (static_cast<QWidget *>(watched)->window() != window)
        return false;
    // The clipboard is looked at only after the key and window checks, so ordinary typing does not
    // touch it.
    if (!ComposerPaste::hasImage(QGuiApplication::clipboard()->mimeData()))
        return false;
    return m_onPaste();
}
