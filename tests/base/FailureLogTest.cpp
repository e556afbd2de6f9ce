// A failure that nobody is left to show is described in the library's debug log, not
// dropped without a trace; a cancellation asked for is not a failure and leaves no line.
#include "base/CurrentException.h"
#include "base/NetworkWait.h"
#include "base/TaskHandle.h"

#include <QLoggingCategory>
#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// The debug lines of one logging category, collected while it lives.
class DebugLines {
public:
    explicit DebugLines(const char *category)
    {
        s_category = category;
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("%1.debug=true").arg(QLatin1String(category)));
        m_previous = qInstallMessageHandler(&DebugLines::handle);
    }
    ~DebugLines()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    DebugLines(const DebugLines &) = delete;
    DebugLines &operator=(const DebugLines &) = delete;

    const QStringList &lines() const { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg && context.category && qstrcmp(context.category, s_category) == 0)
            s_lines.append(message);
    }

    static inline const char *s_category = nullptr;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

struct NotAnException {
    int code = 7;
};

QString describeThrown(const std::function<void()> &raise)
{
    try {
        raise();
    } catch (...) {
        return describeCurrentException();
    }
    return QStringLiteral("(nothing thrown)");
}

}  // namespace

TEST(FailureLog, DescribesTheFailureBeingHandled)
{
    struct Case {
        const char *name;
        std::function<void()> raise;
        QString expected;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("disk on fire"); }, QStringLiteral("disk on fire")},
        {"cancellation", [] { throw CancellationError(); }, QStringLiteral("cancelled")},
        {"UTF-8 text", [] { throw std::logic_error("caf\xc3\xa9"); }, QStringLiteral("caf\u00e9")},
        {"not a std::exception", [] { throw NotAnException(); }, QStringLiteral("an exception of an unknown kind")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeThrown(c.raise), c.expected);
    }
    // Outside a catch block there is nothing to describe, and asking does not throw.
    EXPECT_EQ(describeCurrentException(), QStringLiteral("no exception"));
}

TEST(FailureLog, ATaskHandlesFailureIsLoggedItsCancellationIsNot)
{
    DebugLines log("kestrova.base");

    TaskHandle failing;
    failing.start([](CancelToken) -> QCoro::Task<> {
        throw std::runtime_error("the server said no");
        co_return;
    });
    EXPECT_FALSE(failing.isRunning());
    ASSERT_EQ(log.lines().size(), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral("the server said no")))
        << log.lines().first().toStdString();

    // Cancelled through its handle while it waits: on purpose, so nothing is logged.
    TaskHandle waiting;
    bool ended = false;
    waiting.start([&ended](CancelToken token) -> QCoro::Task<> {
        co_await sleepFor(10s, token);
        ended = true;
    });
    ASSERT_TRUE(waiting.isRunning());
    waiting.cancel();
    EXPECT_FALSE(ended);
    EXPECT_EQ(log.lines().size(), 1) << log.lines().join(u'\n').toStdString();
}
