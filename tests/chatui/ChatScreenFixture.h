/*
 * Builds a complete chat screen for tests from real application objects, with the server, the
 * secrets and the upload records replaced by local ones. The constructor sets up the client and
 * the routes, creates the application state over them, binds the file store and takes the model
 * for one role. A test can then adjust routes, times or the environment and call screen() to build
 * the view over that model. On teardown the view goes first, then open streams and held answers
 * are ended so that running turns can stop, and last the model and the application state.
 */
#pragma once

// A chat screen over a chat model of the application model: a fake console, a
// client, a file store bound to account "acct-1" and customer "cust-1", and a view
// clock the test moves by hand.

#include "ChatUiTestSupport.h"

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "session/AppState.h"
#include "base/Notices.h"
#include "chat/ChatStore.h"
#include "chat/ChatViewModel.h"
#include "chatui/ChatComposer.h"
#include "chatui/ChatMessageList.h"
#include "chatui/ChatView.h"
#include "chatui/ComposerTextView.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "fake/FakeConsole.h"
#include "fake/MemorySecretStore.h"
#include "ui/ViewClock.h"

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

namespace chatui_test {

inline ChatMessage textMessage(const QString &id, ChatAuthor author, const QString &text)
{
    ChatMessage m;
    m.id = id;
    m.author = author;
    m.text = text;
    // A fixed time, 42 minutes before the fixture's own "now", so that displayed times do not
    // depend on the day of the run.
    m.ts = QDateTime(QDate(2025, 3, 6), QTime(15, 0), Qt::UTC);
    return m;
}

// `count` messages, user and answer in turn, a few lines each.
inline QList<ChatMessage> transcript(int count, int from = 0)
{
    QList<ChatMessage> out;
    // Identifier and author follow the absolute index, so batches join without duplicates: count 2
    // from 3 gives m3, an answer, and m4, a user message.
    for (int i = from; i < from + count; ++i)
        out.append(textMessage(QStringLiteral("m%1").arg(i), i % 2 ? ChatAuthor::assistant : ChatAuthor::user,
                               QStringLiteral("Message %1. The ledger for March balances once the two late "
                                              "invoices are counted; nothing has moved yet.")
                                   .arg(i)));
    return out;
}

class ChatScreenFixture : public ::testing::Test {
public:
    ChatScreenFixture()
    {
        client.transport().setToken(QStringLiteral("tok"));
        uploader.setApplicationSupportFolder(records.path());
        fake.on("GET", "/api/stackmere/personal/config").json(200, R"({"customer_id":"cust-1","files":[]})");
        fake.on("POST", "/api/chat").stream();
        AppState::Dependencies deps;
        deps.api = &client;
        deps.secrets = &secrets;
        deps.stackmere = &files;
        app = std::make_unique<AppState>(std::move(deps));
        files.bind(QStringLiteral("acct-1"), QStringLiteral("cust-1"));
        environment.clock = &clock;
        // Reads the member on each call, so a test moves the time by assigning to it.
        environment.now = [this] { return now; };
        environment.workingLabel = [](const QDateTime &, const QDateTime &) { return QStringLiteral("Working…"); };
        environment.isFileLink = [](const QUrl &) { return false; };
        Role role;
        role.roleId = QStringLiteral("role-1");
        role.name = QStringLiteral("Atlas");
        vm = app->chatStore().viewModel(role);
    }
    ~ChatScreenFixture() override
    {
        view.reset();
        for (FakeStream *stream : fake.streams())
            if (!stream->isFinished())
                stream->finish();
        fake.releaseHeld();
        // The model must not be released while a turn or a send is still running on it.
        waitUntil([this] { return !vm->hasRunningTurn() && !vm->sendTask().isRunning(); });
        settle();
        vm.reset();
        app.reset();
    }

    ChatView &screen(QSize size = QSize(800, 600), bool show = true)
    {
        // A second call builds the new view before the old one is destroyed, so both briefly share
        // the model.
        view = std::make_unique<ChatView>(vm, *app, &environment);
        view->resize(size);
        if (show) {
            view->show();
            QApplication::setActiveWindow(view.get());
        }
        settle();
        return *view;
    }

    ComposerTextView *field() const { return view->composer()->textField(); }
    int requestCount(const QByteArray &method, const QByteArray &path) const
    {
        return int(fake.requestsTo(method, path).size());
    }

    // Members are built in this order and destroyed in reverse: the client needs the server's
    // address, and the uploader and the store need the client.
    QTemporaryDir records;
    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    StackmereUploader uploader{&client};
    StackmereStore files{&uploader, &client};
    MemorySecretStore secrets;
    std::unique_ptr<AppState> app;
    ManualViewClock clock;
    QDateTime now = QDateTime(QDate(2025, 3, 6), QTime(15, 42), Qt::UTC);
    ChatViewEnvironment environment;
    std::shared_ptr<ChatViewModel> vm;
    std::unique_ptr<ChatView> view;
};

}  // namespace chatui_test
