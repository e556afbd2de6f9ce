#pragma once

// The signed-in window as the user meets it: the real content view with the sidebar
// and the chat, restored from a kept token against the in-process fake console,
// which serves two Tovrins, a stored conversation with a finished answer (two tool
// steps), a stored file, and a background task that waits for a choice.

#include "support/MainWindowFixture.h"

#include "app/ContentView.h"
#include "background/MacBackgroundWorkView.h"
#include "chat/ChatViewModel.h"
#include "chatui/ChatComposer.h"
#include "chatui/ChatMessageList.h"
#include "chatui/ChatView.h"
#include "chatui/ComposerTextView.h"
#include "chatui/MessageBubble.h"
#include "chatui/ToolStepList.h"
#include "mainwindow/MacChatDetail.h"
#include "mainwindow/MacRootView.h"
#include "ui/KeyboardFocus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace a11y_test {

using namespace mainwindow_test;

inline QByteArray jsonOf(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline const QString kAnswer = QStringLiteral("Both invoices match the ledger.");
inline const QString kFile = QStringLiteral("March ledger.pdf");
inline const QString kTask = QStringLiteral("Quarterly review");

class SignedInWindowFixture : public MainWindowFixture {
public:
    // For the steps of table-driven tests.
    using MainWindowFixture::app;
    using MainWindowFixture::fake;

    SignedInWindowFixture()
    {
        fake.on("GET", "/api/events").stream();
        fake.on("GET", "/api/session")
            .json(200, jsonOf({{"authenticated", true},
                               {"customer_id", "cust-1"},
                               {"email", "ana@example.com"},
                               {"display_name", "Ana Ruiz"},
                               {"has_passkey", true},
                               {"enterprise", false}}));
        fake.on("GET", "/api/workforce")
            .json(200,
                  jsonOf(
                      {{"roles",
                        QJsonArray{QJsonObject{{"role_id", "role-1"}, {"name", "Ledger"}, {"packs", QJsonArray()}},
                                   QJsonObject{{"role_id", "role-2"}, {"name", "Scout"}, {"packs", QJsonArray()}}}}}));
        fake.on("GET", "/api/console/chat/conversations")
            .json(200, jsonOf({{"conversations",
                                QJsonArray{QJsonObject{{"id", "conv-1"},
                                                       {"session_id", "s-1"},
                                                       {"role_id", "role-1"},
                                                       {"name", "March close"},
                                                       {"preview", kAnswer},
                                                       {"updated_at",
                                                        QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}}}}}));
        fake.on("GET", "/api/console/chat/conversations/conv-1/messages")
            .json(200, jsonOf({{"messages", QJsonArray{QJsonObject{{"id", "m0"},
                                                                   {"role", "user"},
                                                                   {"content", "Check March."},
                                                                   {"ts", "2025-03-06T09:59:00Z"}},
                                                       QJsonObject{{"id", "m1"},
                                                                   {"role", "assistant"},
                                                                   {"content", kAnswer},
                                                                   {"ts", "2025-03-06T10:00:00Z"}}}}}));
        StackmereFile file = storedFile(kFile);
        file.roleId = QStringLiteral("role-1");
        file.s3Key = QStringLiteral("uploads/") + kFile;
        fake.on("GET", kConfig).json(200, configWith({file}));
        fake.on("GET", "/api/notifications").json(200, R"({"notifications":[]})");
        fake.on("GET", "/api/console/subagents")
            .json(200, jsonOf({{"subagents", QJsonArray{task()}}, {"alert_count", 1}}));
        fake.on("GET", "/api/console/subagents/sa-1").json(200, jsonOf(task()));
        fake.on("POST", "/api/chat").stream();
        secrets.put(QStringLiteral("ai.kestrova.console"), QStringLiteral("session_token"), QByteArray("tok-1"));
    }
    ~SignedInWindowFixture() override
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        // A turn or an approval still under way holds its model past the window: the
        // model is retired (it then leaves the store and the network alone) and its
        // work is let end here, while the store and the fake it reaches are alive.
        std::shared_ptr<ChatViewModel> vm = window && chat() ? chat()->vm() : nullptr;
        if (vm)
            vm->retire();
        window.reset();
        // The store keeps its chats too: let it drop them, so that only work still
        // under way holds the model.
        app->chatStore().empty();
        for (FakeStream *stream : fake.streams())
            if (!stream->isFinished())
                stream->finish();
        fake.releaseHeld();
        if (vm) {
            EXPECT_TRUE(waitUntil([&] { return vm.use_count() == 1; })) << "the chat's work did not end";
        }
        QCoreApplication::processEvents();
    }

    static QJsonObject task()
    {
        return {{"id", "sa-1"},
                {"status", "input_required"},
                {"label", kTask},
                {"task", kTask},
                {"can_manage", true},
                {"work", QJsonObject{{"input", QJsonObject{{"id", "q"},
                                                           {"kind", "choice"},
                                                           {"question", "Who gets it?"},
                                                           {"options", QJsonArray{"Finance only", "Everyone"}}}}}}};
    }

    // Opens the window, signed in, with the first Tovrin's stored conversation shown.
    void open()
    {
        window = std::make_unique<ContentView>(*app);
        window->resize(1160, 760);
        window->show();
        QApplication::setActiveWindow(window.get());
        runSync(app->restoreSession());
        ASSERT_EQ(app->phase(), AppState::Phase::signedIn);
        ASSERT_TRUE(waitUntil([&] { return root() && chat() && !app->roles().isEmpty(); }));
        // The stored conversation, opened as its history row opens it.
        ASSERT_TRUE(waitUntil([&] { return !root()->conversations().isEmpty(); }));
        app->chatStore().openConversation(root()->conversations().first(), app->roles().first());
        ASSERT_TRUE(waitUntil([&] { return chat() && chat()->vm()->messages().size() == 2 && answerBubble(); }));
    }

    MacRootView *root() const
    {
        if (!window)
            return nullptr;
        for (MacRootView *r : window->findChildren<MacRootView *>())
            if (r->isVisible())
                return r;
        return nullptr;
    }
    ChatView *chat() const
    {
        MacRootView *r = root();
        if (!r)
            return nullptr;
        for (ChatView *c : r->detail()->findChildren<ChatView *>())
            if (c->isVisible())
                return c;
        return nullptr;
    }
    QWidget *composerField() const { return chat()->composer()->textField()->textView(); }
    // The answer, second in the transcript.
    MessageBubble *answerBubble() const
    {
        const QList<ChatMessage> &messages = chat()->vm()->messages();
        return messages.size() > 1 ? chat()->messageList()->bubble(messages.at(1).id) : nullptr;
    }
    // The answer again, with steps: under a new identity, so that the list makes its
    // row anew.
    void giveTheAnswerSteps(const QString &text = QString())
    {
        std::shared_ptr<ChatViewModel> vm = chat()->vm();
        QList<ChatMessage> messages = vm->messages();
        ToolStep read;
        read.id = read.seq = 1;
        read.tool = read.label = QStringLiteral("read_file");
        read.state = ToolStep::State::done;
        messages[1].id = QStringLiteral("m1-steps");
        messages[1].toolSteps = {read};
        if (!text.isEmpty())
            messages[1].text = text;
        vm->setMessages(messages);
        ASSERT_TRUE(waitUntil([&] { return answerBubble() && answerBubble()->findChild<ToolStepList *>(); }));
    }

    // A sheet that opened is made the active window, as the window manager does.
    static void followSheets()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && QApplication::activeWindow() != modal) {
            QApplication::setActiveWindow(modal);
            waitUntil([&] { return QApplication::activeWindow() == modal; }, std::chrono::seconds(5));
        }
    }
    static QWidget *focus()
    {
        followSheets();
        return QApplication::focusWidget();
    }
    static void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        followSheets();
        QWidget *target = QApplication::focusWidget();
        ASSERT_TRUE(target) << "nothing has the keyboard";
        QTest::keyClick(target, Qt::Key(key), mods);
    }
    // Tabs (forward or back) until `reached` holds, at most `limit` presses; the
    // number of presses, or -1.
    static int tabUntil(const std::function<bool(QWidget *)> &reached, bool forward = true, int limit = 80)
    {
        followSheets();
        for (int i = 1; i <= limit; ++i) {
            QWidget *target = QApplication::focusWidget();
            if (!target)
                return -1;
            QTest::keyClick(target, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                            forward ? Qt::NoModifier : Qt::ShiftModifier);
            if (QApplication::focusWidget() && reached(QApplication::focusWidget()))
                return i;
        }
        return -1;
    }
    static std::function<bool(QWidget *)> named(const QString &objectName)
    {
        return [objectName](QWidget *w) { return w->objectName() == objectName; };
    }
    // Runs `step` on the menu once it pops up (a menu opened from a key runs its own
    // loop until it closes).
    static void onMenu(std::function<void(QMenu *)> step)
    {
        auto *timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                timer->stop();
                timer->deleteLater();
                step(menu);
            }
        });
        timer->start();
    }

    std::unique_ptr<ContentView> window;
};

}  // namespace a11y_test
