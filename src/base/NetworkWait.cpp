/*
 * Lets coroutines wait on network replies and timers through Qt signals and a cancel token. Each
 * wait puts its handle in a Shared block that the signal and cancel callbacks also hold; whichever
 * fires first resumes the coroutine, and the `resumed` flag turns the later ones into no-ops. On
 * resume the cancel callback is removed, and a cancelled token throws before an outcome is
 * reported. An idle timeout is marked as a property on the reply, which tells it from other
 * aborts.
 */
#include "base/NetworkWait.h"

#include <QTimer>

namespace {
constexpr const char *kTimedOutProperty = "_kvtTimedOut";
constexpr const char *kIdleTimerName = "_kvtIdleTimer";

// One idle timer per reply, restarted whenever bytes move in either direction.
void armIdleTimer(QNetworkReply *reply, std::chrono::milliseconds idle)
{
    // The timer is found again by its object name, so the first non-zero limit stays in force for
    // later waits on the same reply.
    if (idle.count() <= 0 || reply->findChild<QTimer *>(QLatin1String(kIdleTimerName)))
        return;
    auto *timer = new QTimer(reply);
    timer->setObjectName(QLatin1String(kIdleTimerName));
    timer->setSingleShot(true);
    timer->setInterval(idle);
    QPointer<QNetworkReply> weak(reply);
    QObject::connect(timer, &QTimer::timeout, reply, [weak] {
        if (weak && !weak->isFinished()) {
            // Marked before abort(), which emits finished at once and so resumes a waiter that
            // reads this property.
            weak->setProperty(kTimedOutProperty, true);
            weak->abort();
        }
    });
    auto restart = [timer] { timer->start(); };
    QObject::connect(reply, &QNetworkReply::readyRead, timer, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start();
}
}  // namespace

bool replyTimedOut(const QNetworkReply *reply)
{
    return reply && reply->property(kTimedOutProperty).toBool();
}

// Held by the callbacks as well as the awaiter: the awaiter lives in the coroutine frame, which
// resuming may destroy while a callback is still running.
struct ReplyAwaiter::Shared {
    std::coroutine_handle<> handle;
    bool resumed = false;
    bool destroyed = false;
    QMetaObject::Connection finished, readable, gone;
    int cancelId = 0;

    void resume()
    {
        if (resumed || !handle)
            return;
        // Set before the handle runs. A cancel can get here twice, through finished and then
        // directly, and a handle must not be resumed a second time for one suspension.
        resumed = true;
        QObject::disconnect(finished);
        QObject::disconnect(readable);
        QObject::disconnect(gone);
        handle.resume();
    }
};

ReplyAwaiter::ReplyAwaiter(QNetworkReply *reply, CancelToken token, std::chrono::milliseconds idleTimeout, Until until)
    : m_reply(reply)
    , m_token(std::move(token))
    , m_idle(idleTimeout)
    , m_until(until)
    , m_shared(std::make_shared<Shared>())
{}

bool ReplyAwaiter::await_ready() const noexcept
{
    // Answering true for a null reply also means await_suspend has a live one to connect to.
    if (m_token.isCancelled() || !m_reply || m_reply->isFinished())
        return true;
    switch (m_until) {
    case Until::finished:
        return false;
    case Until::readable:
        // readyRead announces new bytes only, so bytes already buffered must count as ready or the
        // wait could miss them.
        return m_reply->bytesAvailable() > 0;
    case Until::headers:
        return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }
    return false;
}

void ReplyAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    auto shared = m_shared;
    shared->handle = handle;
    QNetworkReply *reply = m_reply.data();
    armIdleTimer(reply, m_idle);
    // Connected whatever is waited for: a failing reply may finish without ever giving bytes or
    // headers.
    shared->finished = QObject::connect(reply, &QNetworkReply::finished, [shared] { shared->resume(); });
    if (m_until == Until::readable)
        shared->readable = QObject::connect(reply, &QIODevice::readyRead, [shared] { shared->resume(); });
    else if (m_until == Until::headers)
        shared->readable = QObject::connect(reply, &QNetworkReply::metaDataChanged, [shared] { shared->resume(); });
    shared->gone = QObject::connect(reply, &QObject::destroyed, [shared] {
        shared->destroyed = true;
        shared->resume();
    });
    QPointer<QNetworkReply> weak(reply);
    // Cancelling aborts the reply; abort() emits finished at once, which resumes us
    // inside cancel(). The resumed code sees the flag and throws.
    shared->cancelId = m_token.onCancel([weak, shared] {
        if (weak && !weak->isFinished())
            weak->abort();
        shared->resume();
    });
}

ReplyOutcome ReplyAwaiter::await_resume()
{
    // Zero means that no callback was registered, as when await_ready skipped the suspension.
    if (m_shared->cancelId)
        m_token.removeCallback(m_shared->cancelId);
    if (m_token.isCancelled())
        throw CancellationError();
    ReplyOutcome outcome;
    outcome.destroyed = m_shared->destroyed || !m_reply;
    outcome.finished = m_reply && m_reply->isFinished();
    outcome.timedOut = replyTimedOut(m_reply.data());
    return outcome;
}

struct SleepAwaiter::Shared {
    std::coroutine_handle<> handle;
    bool resumed = false;
    QTimer *timer = nullptr;
    int cancelId = 0;

    void resume()
    {
        if (resumed || !handle)
            return;
        resumed = true;
        // The timer has no parent, so it is disposed of here, and by deleteLater because this may
        // be running inside its own timeout signal.
        if (timer) {
            timer->stop();
            timer->deleteLater();
            timer = nullptr;
        }
        handle.resume();
    }
};

SleepAwaiter::SleepAwaiter(std::chrono::milliseconds duration, CancelToken token)
    : m_duration(duration)
    , m_token(std::move(token))
    , m_shared(std::make_shared<Shared>())
{}

bool SleepAwaiter::await_ready() const noexcept
{
    // A zero or negative duration still suspends and resumes from the event loop; only a cancelled
    // token skips the wait.
    return m_token.isCancelled();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    auto shared = m_shared;
    shared->handle = handle;
    shared->timer = new QTimer();
    shared->timer->setSingleShot(true);
    QObject::connect(shared->timer, &QTimer::timeout, [shared] { shared->resume(); });
    shared->timer->start(std::max<std::chrono::milliseconds>(m_duration, std::chrono::milliseconds{0}));
    shared->cancelId = m_token.onCancel([shared] { shared->resume(); });
}

void SleepAwaiter::await_resume()
{
    if (m_shared->cancelId)
        m_token.removeCallback(m_shared->cancelId);
    if (m_token.isCancelled())
        throw CancellationError();
}
