/*
 * Keeps the cancelled flag and the callbacks in one state shared by all copies of a token, so
 * cancelling through one copy is seen through the others.
 */
#include "base/TaskHandle.h"

#include "base/BaseLog.h"
#include "base/CurrentException.h"

#include <algorithm>

int CancelToken::onCancel(std::function<void()> fn)
{
    if (m_state->cancelled) {
        fn();
        // Real ids start at 1, so passing 0 to removeCallback() matches nothing.
        return 0;
    }
    const int id = m_state->nextId++;
    m_state->callbacks.emplace_back(id, std::move(fn));
    return id;
}

void CancelToken::removeCallback(int id)
{
    auto &cbs = m_state->callbacks;
    cbs.erase(std::remove_if(cbs.begin(), cbs.end(), [id](const auto &p) { return p.first == id; }), cbs.end());
}

void CancelToken::cancel()
{
    auto state = m_state;  // a callback may drop the last other reference
    if (state->cancelled)
        return;
    state->cancelled = true;
    // Taken out of the state first, so a callback that calls removeCallback() does not disturb the
    // loop.
    auto callbacks = std::move(state->callbacks);
    state->callbacks.clear();
    for (auto &cb : callbacks)
        cb.second();
}

void detail::noteTaskFailure()
{
    qCDebug(lcBase) << "A task ended with a failure nobody awaited:" << describeCurrentException();
}
