#pragma once

// A client pointed at a fresh FakeConsole, with a counter of "kvtUnauthorized"
// notices and helpers that run an operation and catch what it throws.

#include "api/APIClient.h"
#include "base/Notices.h"
#include "base/URLError.h"
#include "records/APIError.h"
#include "support/Async.h"
#include "fake/FakeConsole.h"

#include <QObject>

#include <gtest/gtest.h>

#include <exception>
#include <ostream>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

using namespace std::chrono_literals;

// Readable failure messages for Qt texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"' << bytes.toStdString() << '"';
}

class ConsoleFixture : public ::testing::Test {
protected:
    ConsoleFixture()
    {
        client = std::make_unique<APIClient>(fake.url(), QSet<QString>{FakeConsole::localHost});
        QObject::connect(&Notices::shared(), &Notices::kvtUnauthorized, &noticeContext, [this] { ++notices; });
    }

    // Runs the task and gives back the exception it ended with (none when it succeeded).
    template<typename T>
    std::exception_ptr failureOf(QCoro::Task<T> task)
    {
        try {
            runSync(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // The APIError the task failed with; a test failure when it failed otherwise.
    template<typename T>
    std::optional<APIError> apiErrorOf(QCoro::Task<T> task)
    {
        const std::exception_ptr failure = failureOf(std::move(task));
        if (!failure) {
            ADD_FAILURE() << "expected an APIError, the call succeeded";
            return std::nullopt;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const APIError &e) {
            return e;
        } catch (const std::exception &e) {
            ADD_FAILURE() << "expected an APIError, got " << e.what();
        }
        return std::nullopt;
    }

    template<typename T>
    std::optional<URLError> urlErrorOf(QCoro::Task<T> task)
    {
        const std::exception_ptr failure = failureOf(std::move(task));
        if (!failure) {
            ADD_FAILURE() << "expected a URLError, the call succeeded";
            return std::nullopt;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const URLError &e) {
            return e;
        } catch (const std::exception &e) {
            ADD_FAILURE() << "expected a URLError, got " << e.what();
        }
        return std::nullopt;
    }

    // The one request logged so far.
    const FakeRequest &onlyRequest() const
    {
        EXPECT_EQ(fake.requests().size(), 1);
        return fake.requests().back();
    }

    FakeConsole fake;
    std::unique_ptr<APIClient> client;
    int notices = 0;

private:
    QObject noticeContext;
};

// Compares an APIError with an expected kind, status and text.
inline void expectAPIError(const std::optional<APIError> &error, APIError::Kind kind, int status, const QString &text)
{
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(int(error->kind()), int(kind));
    EXPECT_EQ(error->status(), status);
    EXPECT_EQ(error->text(), text);
}
