// A direction steered into an answer of the demo console that tries the client by
// hand: its receipt under the direction says what became of it.

#include "ChatUiTestSupport.h"

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "session/AppState.h"
#include "chat/ChatStore.h"
#include "chat/ChatViewModel.h"
#include "chatui/ChatMessageList.h"
#include "chatui/ChatView.h"
#include "chatui/MessageBubble.h"
#include "chatui/SteerReceiptLabel.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "fake/DemoConsole.h"
#include "fake/MemorySecretStore.h"
#include "ui/ViewClock.h"

#include <QApplication>
#include <QTemporaryDir>

using namespace chatui_test;

// Whether the direction reaches the answer in time depends on the run, so the test accepts either
// outcome. What it demands is agreement: the answer's text, the message's steerState and the words
// in the label must tell the same story.
TEST(DemoSteeringTest, TheReceiptOfADirectionTheAnswerTookUpSaysItWasApplied)
{
    DemoConsole::Options options;
    options.live = false;
    options.answerPaceMs = 60;  // the answer goes on for seconds after its run is known
    options.tovrins = 2;
    DemoConsole demo(options);
    APIClient client(demo.url(), QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost});
    const QString email = QStringLiteral("ana.example@northwind.example");
    // The order matters: the login comes first, then the second step yields the token, and the
    // token is set on the transport before the session and the workforce are fetched.
    ASSERT_TRUE(runSync(client.account().login(email, false)).response.success);
    client.transport().setToken(runSync(client.account().verifyTwoFactor(email, QStringLiteral("123456"))));
    const Session session = runSync(client.account().fetchSession());
    // constFirst() needs a list that is not empty, so the demo must offer at least one role.
    const Role role = runSync(client.account().fetchWorkforce(session.customerId)).roles.constFirst();

    // Declared before the uploader that is given its path, so the folder is removed only after the
    // uploader is gone.
    QTemporaryDir records;
    StackmereUploader uploader(&client);
    uploader.setApplicationSupportFolder(records.path());
    StackmereStore files(&uploader, &client);
    MemorySecretStore secrets;
    // The dependencies are plain pointers to locals of this test. The app is declared after them
    // and so is destroyed before them.
    AppState::Dependencies deps;
    deps.api = &client;
    deps.secrets = &secrets;
    deps.stackmere = &files;
    AppState app(std::move(deps));
    ManualViewClock clock;
    ChatViewEnvironment environment;
    environment.clock = &clock;
    environment.now = [] { return QDateTime::currentDateTime(); };
    environment.isFileLink = [](const QUrl &) { return false; };
    // Held outside the inner block, because the last wait still asks it about the turn after the
    // view has been destroyed.
    std::shared_ptr<ChatViewModel> vm = app.chatStore().viewModel(role);
    {
        ChatView view(vm, app, &environment);
        view.resize(900, 700);
        view.show();

        vm->setInput(QStringLiteral("status please"));
        view.submitComposer();
        // The second text must wait for this: it is meant to go out as a direction into the
        // running answer, and that needs canSteer() to be true.
        ASSERT_TRUE(waitUntil([&] { return vm->canSteer(); }, std::chrono::seconds(30)));
        vm->setInput(QStringLiteral("Use the newer numbers"));
        view.submitComposer();
        // Kept as an id and not a position, since the answer may add or move messages before the
        // direction is looked at again.
        const QString steerId = vm->messages().constLast().id;
        ASSERT_EQ(vm->messages().constLast().steerState, SteerReceipt::State::sending);
        ASSERT_TRUE(waitUntil([&] { return !vm->isStreaming(); }, std::chrono::seconds(60)));
        // The receipt may settle later than the stream, so it gets its own wait. The test for at
        // >= 0 comes first because at() must not be called with an index outside the list.
        ASSERT_TRUE(waitUntil([&] {
            const qsizetype at = vm->indexOfMessage(steerId);
            return at >= 0 && vm->messages().at(at).steerState != SteerReceipt::State::sending;
        }));

        // The answer took the direction up exactly when the receipt says it was applied.
        QString answer;
        // Joins the text of every assistant message, so the words are found even if the answer is
        // spread over several messages around the direction.
        for (const ChatMessage &m : vm->messages())
            if (m.author == ChatAuthor::assistant)
                answer += m.text;
        // The demo's answer repeats a direction it took up after "Noted —". That makes the answer
        // itself the evidence, independent of the receipt being checked.
        const bool takenUp = answer.contains(QStringLiteral("Noted \u2014 Use the newer numbers"));
        const ChatMessage direction = vm->messages().at(vm->indexOfMessage(steerId));
        EXPECT_EQ(direction.steerState, takenUp ? SteerReceipt::State::applied : SteerReceipt::State::notApplied);
        settle();
        MessageBubble *bubble = view.messageList()->bubble(steerId);
        ASSERT_TRUE(bubble);
        auto *receipt = bubble->findChild<SteerReceiptLabel *>();
        ASSERT_TRUE(receipt);
        EXPECT_EQ(receipt->shownText(),
                  takenUp ? QStringLiteral("Applied to the task") : QStringLiteral("Couldn't apply that direction"));
    }
    // Lets the turn end before the app, the client and the demo console are destroyed. The result
    // is not checked, so a timeout here does not fail the test.
    waitUntil([&] { return !vm->hasRunningTurn(); });
}
