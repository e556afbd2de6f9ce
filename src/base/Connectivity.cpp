/*
 * Keeps the current network state and lets a coroutine wait until it is no longer offline. The
 * system instance gets its state from Qt's network information through a loader that load() runs.
 * A waiting coroutine is resumed by a state change, by cancellation or by the end of the
 * Connectivity object, whichever comes first.
 */
#include "base/Connectivity.h"

#include <QCoreApplication>
#include <QNetworkInformation>

#include <utility>

namespace {
Connectivity::State stateOf(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected:
        return Connectivity::State::offline;
    // Local and Site count as online although they do not promise internet access.
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        return Connectivity::State::online;
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return Connectivity::State::unknown;
}
}  // namespace

Connectivity::Connectivity(State initial, QObject *parent)
    : QObject(parent)
    , m_state(initial)
{}

Connectivity::Connectivity(Loader loader, QObject *parent)
    : QObject(parent)
    , m_state(State::unknown)
    , m_loader(std::move(loader))
{}

// The loader runs at most once, and an object built with a fixed state has none to run.
void Connectivity::load()
{
    // Taken first: what the loader does may ask for the state again.
    if (Loader loader = std::exchange(m_loader, {}))
        loader(*this);
}

Connectivity &Connectivity::system()
{
    static Connectivity *instance = new Connectivity(
        [](Connectivity &connectivity) {
            // Without a reachability backend the state stays unknown, which does not hold a waiter
            // back.
            if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
                return;
            QNetworkInformation *info = QNetworkInformation::instance();
            // Connected before the current value is read, so that no change falls between the two.
            QObject::connect(info, &QNetworkInformation::reachabilityChanged, &connectivity,
                             [&connectivity](QNetworkInformation::Reachability r) {
                                 connectivity.setState(stateOf(r));
                             });
            connectivity.setState(stateOf(info->reachability()));
        },
        QCoreApplication::instance());
    return *instance;
}

void Connectivity::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

Connectivity::Awaiter Connectivity::untilReachable(CancelToken token)
{
    return Awaiter(this, std::move(token));
}

// State shared by the three callbacks. The resumed flag lets the first one win, since resuming the
// same suspension twice would be undefined behaviour.
struct Connectivity::Awaiter::Shared {
    std::coroutine_handle<> handle;
    bool resumed = false;
    QMetaObject::Connection changed, gone;
    int cancelId = 0;

    void resume()
    {
        if (resumed || !handle)
            return;
        resumed = true;
        QObject::disconnect(changed);
        QObject::disconnect(gone);
        handle.resume();
    }
};

Connectivity::Awaiter::Awaiter(Connectivity *connectivity, CancelToken token)
    : m_connectivity(connectivity)
    , m_token(std::move(token))
    , m_shared(std::make_shared<Shared>())
{}

bool Connectivity::Awaiter::await_ready() const noexcept
{
    return m_token.isCancelled() || !m_connectivity->isOffline();
}

void Connectivity::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    // The local copy keeps the shared state alive to the end of this function, even if the awaiter
    // goes first.
    auto shared = m_shared;
    shared->handle = handle;
    shared->changed = QObject::connect(m_connectivity, &Connectivity::stateChanged, [shared](State state) {
        if (state != State::offline)
            shared->resume();
    });
    shared->gone = QObject::connect(m_connectivity, &QObject::destroyed, [shared] { shared->resume(); });
    shared->cancelId = m_token.onCancel([shared] { shared->resume(); });
}

void Connectivity::Awaiter::await_resume()
{
    // The id is 0 when the coroutine never suspended, so there is nothing to remove. Cancellation
    // throws even if the network came back too.
    if (m_shared->cancelId)
        m_token.removeCallback(m_shared->cancelId);
    if (m_token.isCancelled())
        throw CancellationError();
}
