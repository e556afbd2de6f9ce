/*
 * Suspends a coroutine by posting its handle, wrapped in an event, to an object owned by the
 * application. When the event loop delivers that event, the handler resumes the coroutine
 * directly.
 */
#include "base/QueuedPaints.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace {

class ResumeEvent : public QEvent {
public:
    explicit ResumeEvent(std::coroutine_handle<> toResume)
        : QEvent(type())
        , handle(toResume)
    {}

    static QEvent::Type type()
    {
        // Registered once and kept: each call to registerEventType() hands out another number, so
        // posted and expected types would no longer match.
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    std::coroutine_handle<> handle;
};

// Lives with the application, so that a queued resume goes with it if it ends first.
class Resumer : public QObject {
public:
    using QObject::QObject;

    bool event(QEvent *event) override
    {
        if (event->type() != ResumeEvent::type())
            return QObject::event(event);
        // The coroutine runs inside this call until it next suspends or ends.
        static_cast<ResumeEvent *>(event)->handle.resume();
        return true;
    }
};

Resumer *resumer()
{
    static Resumer *instance = new Resumer(QCoreApplication::instance());
    return instance;
}

}  // namespace

void AfterQueuedPaints::await_suspend(std::coroutine_handle<> handle)
{
    QCoreApplication::postEvent(resumer(), new ResumeEvent(handle), Qt::LowEventPriority);
}
