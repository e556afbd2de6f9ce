/*
 * Runs a real ChatStore against an in-process fake server, so tests drive a chat from input to
 * settled transcript. `chat` obtains a model, `say` sends its input and hands back the answer
 * stream to script, and `settle` waits for the turn to end. Time comes from ManualClock, whose
 * sleeping coroutines resume when a test advances it or their token is cancelled. Models gathered
 * in `kept` are checked at TearDown, which first ends open streams and held answers and then waits
 * for the tasks.
 */
#pragma once

// A chat store pointed at a fresh FakeConsole, with a clock the test drives, and
// helpers that script streamed answers and wait for turns to settle.

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "records/StackmereError.h"
#include "chat/ChatStore.h"
#include "chat/ChatUploadQueue.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "support/Async.h"
#include "fake/FakeConsole.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <memory>
#include <ostream>
#include <vector>

using namespace std::chrono_literals;

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stand in the global
// namespace beside the types they print.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const StackmereError &error, std::ostream *os)
{
    *os << "StackmereError(" << int(error.kind()) << ", " << error.message().value_or("-").toStdString() << ')';
}

// Time that moves only when the test says so. Sleepers wake, in deadline order,
// inside advance().
class ManualClock : public ChatClock {
public:
    // Starts at 2025-03-01T09:30:00Z, a value that tests compare against literally.
    ManualClock()
        : m_now(QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC))
    {}

    QDateTime now() const override { return m_now; }
    // Finishes at once for a duration of zero or less, and throws CancellationError if the token
    // is cancelled before or during the wait.
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken token) override
    {
        // A named awaiter: this compiler mishandles braced temporaries in co_await.
        Wait wait{this, m_elapsed + duration, std::move(token)};
        co_await wait;
    }

    void advance(std::chrono::milliseconds step)
    {
        // Both times move to their final value before anyone wakes. A loop sleeping 10 ms at a
        // time therefore wakes once in advance(30): its next deadline is 30 + 10 = 40.
        m_elapsed += step;
        m_now = m_now.addMSecs(step.count());
        // The earliest sleeper is searched for again each round, because resumed code may add or
        // cancel sleepers.
        for (;;) {
            auto due = std::min_element(m_sleepers.begin(), m_sleepers.end(),
                                        [](const auto &a, const auto &b) { return a->deadline < b->deadline; });
            if (due == m_sleepers.end() || (*due)->deadline > m_elapsed)
                break;
            // The copy keeps the sleeper alive past the erase, and the erase comes before the
            // resume, which may change the vector and invalidate `due`.
            auto sleeper = *due;
            m_sleepers.erase(due);
            sleeper->resume();
        }
    }
    // Changes the date alone; deadlines count elapsed time, so this wakes nobody.
    void setNow(const QDateTime &now) { m_now = now; }
    int sleepers() const { return int(m_sleepers.size()); }

private:
    struct Sleeper {
        std::chrono::milliseconds deadline;
        std::coroutine_handle<> handle;
        // Guards the handle, since resuming a coroutine twice from one suspension is undefined.
        bool resumed = false;
        void resume()
        {
            if (resumed)
                return;
            resumed = true;
            handle.resume();
        }
    };
    struct Wait {
        ManualClock *clock;
        std::chrono::milliseconds deadline;
        CancelToken token;
        std::shared_ptr<Sleeper> sleeper = std::make_shared<Sleeper>();
        int cancelId = 0;

        bool await_ready() const { return token.isCancelled() || deadline <= clock->m_elapsed; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            sleeper->deadline = deadline;
            sleeper->handle = handle;
            clock->m_sleepers.push_back(sleeper);
            ManualClock *owner = clock;
            // A weak reference, so a callback that outlives the wait finds nothing to resume.
            std::weak_ptr<Sleeper> weak = sleeper;
            cancelId = token.onCancel([owner, weak] {
                auto s = weak.lock();
                if (!s)
                    return;
                // Removed first, so that `advance` cannot pick the same sleeper later.
                std::erase(owner->m_sleepers, s);
                s->resume();
            });
        }
        void await_resume()
        {
            if (cancelId)
                token.removeCallback(cancelId);
            // Clock and cancellation wake through the same path; the token tells them apart.
            if (token.isCancelled())
                throw CancellationError();
        }
    };

    QDateTime m_now;
    std::chrono::milliseconds m_elapsed{0};
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
};

inline Role role(const QString &id, const QString &name)
{
    Role r;
    r.roleId = id;
    r.name = name;
    return r;
}

// One "data:" line of the chat stream.
inline QByteArray data(const QJsonObject &object)
{
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

class ChatFixture : public ::testing::Test {
protected:
    ChatFixture() { client.transport().setToken(QStringLiteral("tok")); }

    void SetUp() override
    {
        // Called here and not in the constructor, where a derived fixture's `services` override
        // would not be reached yet.
        store = std::make_unique<ChatStore>(services());
        // Chats answer with a stream the test writes.
        fake.on("POST", "/api/chat").stream();
    }

    // What the store hands its models; a fixture that replaces the upload queue or
    // a time value says so here.
    virtual ChatServices services() { return ChatServices{&files, &client, clock, {}, nullptr}; }

    void TearDown() override
    {
        // Every answer ends, so that no turn outlives the test.
        for (FakeStream *stream : fake.streams()) {
            if (!stream->isFinished())
                stream->finish();
        }
        fake.releaseHeld();
        // Adds models the store made without `chat`. Duplicates in `kept` do no harm, as each is
        // merely queried.
        if (store) {
            for (const auto &model : std::as_const(store->cache()))
                kept.push_back(model);
        }
        EXPECT_TRUE(waitUntil([this] {
            return std::all_of(kept.begin(), kept.end(), [](const auto &m) {
                return !m->hasRunningTurn() && !m->sendTask().isRunning() && !m->flushTask().isRunning();
            });
        })) << "a turn did not end";
    }

    std::shared_ptr<ChatViewModel> chat(const QString &id = QStringLiteral("r1"),
                                        const QString &name = QStringLiteral("Atlas"))
    {
        auto model = store->viewModel(role(id, name));
        kept.push_back(model);
        return model;
    }

    // Types `text` and sends it; returns the stream of that turn's answer.
    FakeStream *say(const std::shared_ptr<ChatViewModel> &model, const QString &text)
    {
        // Counted before sending, so the wait is for this turn's stream and not an earlier one.
        const int before = int(fake.streams().size());
        model->setInput(text);
        model->send();
        return fake.waitForStream(before);
    }

    static bool idle(const std::shared_ptr<ChatViewModel> &model)
    {
        return !model->isStreaming() && !model->hasRunningTurn() && !model->sendTask().isRunning();
    }
    bool settle(const std::shared_ptr<ChatViewModel> &model)
    {
        return waitUntil([&] { return idle(model); });
    }

    // The chat requests so far, as JSON bodies.
    QList<QJsonObject> chatRequests() const
    {
        QList<QJsonObject> out;
        for (const FakeRequest &r : fake.requestsTo("POST", "/api/chat"))
            out.append(r.json());
        return out;
    }

    int requestCount(const QByteArray &method, const QByteArray &path) const
    {
        return int(fake.requestsTo(method, path).size());
    }

    // Order matters: each member uses ones above it, and destruction runs in reverse, so the
    // server outlives the client and the store.
    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    StackmereUploader uploader{&client};
    StackmereStore files{&uploader, &client};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<ChatStore> store;
    std::vector<std::shared_ptr<ChatViewModel>> kept;
};
