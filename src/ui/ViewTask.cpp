/*
 * Ties a coroutine to a widget's visibility by filtering its events: Show starts the body, Hide
 * cancels it, and a new key restarts it.
 */
#include "ui/ViewTask.h"

#include <QEvent>

ViewTask::ViewTask(QWidget *view, Body body)
    : QObject(view)
    , m_view(view)
    , m_body(std::move(body))
{
    view->installEventFilter(this);
    if (view->isVisible())
        start();
}

ViewTask::~ViewTask()
{
    m_handle.cancel();
}

void ViewTask::setKey(const QVariant &key)
{
    // Validity is compared too, so that moving between no key and a valid one counts as a change.
    if (m_key == key && m_key.isValid() == key.isValid())
        return;
    m_key = key;
    restart();
}

void ViewTask::restart()
{
    m_handle.cancel();
    if (m_view && m_view->isVisible())
        start();
}

void ViewTask::cancel()
{
    m_handle.cancel();
}

void ViewTask::start()
{
    ++m_starts;
    Body body = m_body;
    m_handle.start([body](CancelToken token) { return body(token); });
}

bool ViewTask::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        // The constructor or restart() may have started the task already; it is then left running.
        if (event->type() == QEvent::Show && !m_handle.isRunning())
            start();
        else if (event->type() == QEvent::Hide)
            m_handle.cancel();
    }
    return QObject::eventFilter(watched, event);
}
