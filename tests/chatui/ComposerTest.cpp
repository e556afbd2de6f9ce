// The composer: its text field's keys, input-method rules, height and paste paths,
// and the submit and send-disabled rules of the screen.

#include "ChatScreenFixture.h"

#include "chatui/ComposerPaste.h"
#include "files/StackmerePicker.h"

#include <QClipboard>
#include <QAction>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include "chatui/QueuedFollowUpChip.h"
#include "chatui/ReplyQuote.h"
#include "chat/ChatTurnStage.h"
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

using namespace chatui_test;

namespace {

// Stands in for the owner of a text field and records what the field reports. The callbacks hold a
// pointer to the probe, so it must outlive the field and stay where it is; the tests declare it
// before the field for that reason.
struct FieldProbe {
    QString bound;
    int sends = 0;
    QList<bool> focus;
    int imagePastes = 0;
    QStringList largePastes;
    bool acceptLarge = true;

    ComposerTextView::Config config()
    {
        ComposerTextView::Config c;
        c.setText = [this](const QString &t) { bound = t; };
        c.placeholder = QStringLiteral("Message Atlas…");
        c.onSend = [this] { ++sends; };
        // Returning false means that there was no image to take, so the paste goes on to the text.
        // That lets the tests count the question without changing the outcome.
        c.onPasteImage = [this](const QMimeData *) {
            ++imagePastes;
            return false;
        };
        // The answer decides where a long text ends up: true means the owner has taken it and the
        // field stays as it was, false makes the field insert it after all.
        c.onPasteLargeText = [this](const QString &t) {
            largePastes.append(t);
            return acceptLarge;
        };
        c.onFocusChange = [this](bool f) { focus.append(f); };
        return c;
    }
};

// Plays one step of an input method. A preedit alone starts or changes a composition, while an
// empty preedit with a commit ends it and inserts the text. The event is sent directly, so its
// effect is complete on return.
void compose(QWidget *target, const QString &preedit, const QString &commit = QString())
{
    QInputMethodEvent event(preedit, {});
    if (!commit.isEmpty())
        event.setCommitString(commit);
    QCoreApplication::sendEvent(target, &event);
}

}  // namespace

TEST(ComposerTextViewTest, ReturnSendsShiftReturnBreaksTheLineAndComposingReturnDoesNeither)
{
    FieldProbe probe;
    ComposerTextView field(probe.config());
    field.resize(300, 40);
    field.show();
    PasteAwareTextView *view = field.textView();
    view->setFocus();
    QTest::keyClicks(view, QStringLiteral("ab"));
    EXPECT_EQ(probe.bound, QStringLiteral("ab"));

    struct Case {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int sends;
        QString text;
    };
    // Keypad Enter arrives with KeypadModifier set, so the field cannot simply ask for "no
    // modifiers"; what decides is Shift. Sending leaves "ab" in place because the probe only
    // counts, and clearing is the owner's job.
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, 1, QStringLiteral("ab")},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 1, QStringLiteral("ab")},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, 0, QStringLiteral("ab\n")},
        {"Shift+keypad Enter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, 0, QStringLiteral("ab\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        field.setText(QStringLiteral("ab"));
        // The cursor goes to the end so that a line break lands after "ab" and gives "ab\n", not
        // "\nab".
        view->moveCursor(QTextCursor::End);
        probe.sends = 0;
        QTest::keyClick(view, c.key, c.modifiers);
        EXPECT_EQ(probe.sends, c.sends);
        EXPECT_EQ(field.text(), c.text);
    }

    // While an input method composes, Return belongs to it.
    field.setText(QStringLiteral("ab"));
    view->moveCursor(QTextCursor::End);
    probe.sends = 0;
    compose(view, QStringLiteral("ni"));
    ASSERT_TRUE(view->hasMarkedText());
    // Here Return would confirm a candidate in the input method. Sending now would cut off a word
    // that is still being composed.
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(probe.sends, 0);
    compose(view, QString(), QStringLiteral("你"));
    EXPECT_FALSE(view->hasMarkedText());
    EXPECT_EQ(probe.bound, QStringLiteral("ab你"));
    // The same key sends again once the composition is committed, so the hold must end with it.
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(probe.sends, 1);
}

TEST(ComposerTextViewTest, OutsideChangesWaitForTheInputMethodUnlessTheFieldIsCleared)
{
    FieldProbe probe;
    ComposerTextView field(probe.config());
    field.resize(300, 40);
    field.show();
    field.setText(QStringLiteral("draft"));
    compose(field.textView(), QStringLiteral("ka"));
    field.setText(QStringLiteral("something else"));
    // Comparing just the first five characters leaves open whether text() also contains the
    // composed "ka"; what matters is that the draft was not replaced.
    EXPECT_EQ(field.text().left(5), QStringLiteral("draft")) << "held back while composing";
    // An empty text is the exception to the rule above. If it were held back too, the message just
    // sent would stay in the field.
    field.setText(QString());
    EXPECT_EQ(field.text(), QString()) << "a send clears the field even while composing";
}

TEST(ComposerTextViewTest, HeightGrowsFrom22To120AndNeedsAWidth)
{
    FieldProbe probe;
    ComposerTextView field(probe.config());
    const int oneLine = QFontMetrics(field.textView()->font()).lineSpacing();
    // heightFor() is measureHeight() kept between 22 and 120: a lower measurement is raised to 22,
    // and the 40 lines below are cut to 120.
    EXPECT_EQ(field.heightFor(300), std::max(22, field.measureHeight(300)));
    EXPECT_GE(field.measureHeight(300), oneLine + 12 - 1);
    // Zero, a negative width and QWIDGETSIZE_MAX, Qt's value for "no limit", are not real widths
    // to wrap at. They give no height at all instead of a wrong one that the layout would then
    // use.
    EXPECT_EQ(field.heightFor(0), std::nullopt);
    EXPECT_EQ(field.heightFor(-5), std::nullopt);
    EXPECT_EQ(field.heightFor(QWIDGETSIZE_MAX), std::nullopt);

    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    field.setText(lines.join(QLatin1Char('\n')));
    EXPECT_GT(field.measureHeight(300), 120);
    EXPECT_EQ(field.heightFor(300), 120);
    // The field is given a height of 40 on purpose: it has to move to 120 by itself once it is
    // shown and events have run.
    field.resize(300, 40);
    field.show();
    settle();
    EXPECT_EQ(field.height(), 120);
    // The text is taller than the field at this point, yet no scroll bar may appear.
    EXPECT_FALSE(field.textView()->verticalScrollBar()->isVisible());
    // Clearing must shrink the field again, as happens after a message is sent.
    field.setText(QString());
    settle();
    EXPECT_EQ(field.height(), std::max(22, field.measureHeight(300)));
}

TEST(ComposerTextViewTest, LongPasteBoundaryCountsUserPerceivedCharacters)
{
    struct Case {
        const char *name;
        QString text;
        bool large;
    };
    // A plain e followed by U+0301, the combining acute accent: two code units that the reader
    // sees as one character.
    const QString accented = QStringLiteral("e\u0301");
    // The limit itself still counts as short: 100,000 characters are pasted as text and one more
    // makes the paste long. A check on QString::size() would fail the third case, where 100,000
    // characters take 200,000 code units.
    const Case cases[] = {
        {"100,000 letters", QString(100'000, QLatin1Char('a')), false},
        {"100,001 letters", QString(100'001, QLatin1Char('a')), true},
        {"100,000 accented letters (200,000 code units)", accented.repeated(100'000), false},
        {"100,001 accented letters", accented.repeated(100'001), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FieldProbe probe;
        ComposerTextView field(probe.config());
        // The clipboard takes ownership of the mime data, so it is created with new and not
        // deleted here.
        auto *mime = new QMimeData;
        mime->setText(c.text);
        QGuiApplication::clipboard()->setMimeData(mime);
        field.textView()->paste();
        EXPECT_EQ(probe.imagePastes, 1) << "the image paste is asked first";
        EXPECT_EQ(probe.largePastes.size(), c.large ? 1 : 0);
        // Both sizes are in code units, so the accented text must arrive with all 200,000. A long
        // paste that the owner accepted leaves nothing in the field.
        EXPECT_EQ(field.text().size(), c.large ? 0 : c.text.size());
    }
    // Refused by the owner, the long text goes into the field after all.
    FieldProbe probe;
    probe.acceptLarge = false;
    ComposerTextView field(probe.config());
    auto *mime = new QMimeData;
    mime->setText(QString(100'001, QLatin1Char('b')));
    QGuiApplication::clipboard()->setMimeData(mime);
    field.textView()->paste();
    EXPECT_EQ(field.text().size(), 100'001);
}

TEST_F(ChatScreenFixture, LongPasteBecomesATextAttachmentAndLeavesTheDraftAlone)
{
    screen();
    vm->setInput(QStringLiteral("my draft"));
    auto *mime = new QMimeData;
    // One character above the limit, so this takes the attachment path and not the ordinary paste.
    mime->setText(QString(100'001, QLatin1Char('x')));
    QGuiApplication::clipboard()->setMimeData(mime);
    field()->textView()->paste();
    ASSERT_EQ(vm->attachments().size(), 1);
    // The name is "pasted-" with eight uppercase hexadecimal digits, so several pastes can be told
    // apart in the tray.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^pasted-[0-9A-F]{8}\\.txt$")).match(vm->attachments().at(0).name).hasMatch())
        << vm->attachments().at(0).name.toStdString();
    EXPECT_EQ(vm->input(), QStringLiteral("my draft"));
    EXPECT_EQ(field()->text(), QStringLiteral("my draft"));
    // A text UTF-8 cannot carry unchanged is pasted as text.
    QString broken(100'001, QLatin1Char('y'));
    // U+D800 is the first half of a surrogate pair, and the "y" after it is not a second half.
    // UTF-8 has no form for it, so a text file would silently differ from what was copied. The
    // answer false sends the text back to the field.
    broken[5] = QChar(0xD800);
    EXPECT_FALSE(view->pasteLargeText(broken));
}

TEST_F(ChatScreenFixture, PlaceholderFollowsStreaming)
{
    screen();
    EXPECT_EQ(field()->placeholder(), QStringLiteral("Message Atlas…"));
    // The stage object sets the state of a turn directly on the model, so streaming can be
    // switched on and off without a request.
    ChatTurnStage(*vm).setIsStreaming(true);
    EXPECT_EQ(field()->placeholder(), QStringLiteral("Add a direction while I work…"));
    ChatTurnStage(*vm).setIsStreaming(false);
    EXPECT_EQ(field()->placeholder(), QStringLiteral("Message Atlas…"));
}

TEST_F(ChatScreenFixture, SubmitRule)
{
    enum class Outcome { send, steer, queue, nothing };
    // runKnown sets the conversation id and the run id together. Steering needs a known run that
    // has not been asked to stop; the last two cases each lack one of these and fall back to
    // queueing even in steer mode.
    struct Case {
        const char *name;
        bool streaming;
        bool runKnown;
        bool stopRequested;
        ChatView::SteerMode mode;
        QString input;
        Outcome outcome;
    };
    using M = ChatView::SteerMode;
    const Case cases[] = {
        {"idle sends", false, false, false, M::steer, QStringLiteral("hello"), Outcome::send},
        {"streaming, blank input", true, true, false, M::steer, QStringLiteral("  \n "), Outcome::nothing},
        {"streaming, steerable, steer", true, true, false, M::steer, QStringLiteral(" left "), Outcome::steer},
        {"streaming, steerable, queue", true, true, false, M::queue, QStringLiteral("later"), Outcome::queue},
        {"streaming, run unknown, steer", true, false, false, M::steer, QStringLiteral("later"), Outcome::queue},
        {"streaming, stop requested, steer", true, true, true, M::steer, QStringLiteral("later"), Outcome::queue},
    };
    screen();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A follow-up queued by the previous case would still be there and would spoil the check
        // that nothing was queued.
        ChatTurnStage(*vm).setQueuedFollowUp(std::nullopt);
        ChatTurnStage(*vm).setIsStreaming(c.streaming);
        vm->setConversationId(c.runKnown ? std::optional<QString>(QStringLiteral("conv-1")) : std::nullopt);
        ChatTurnStage(*vm).setRunId(c.runKnown ? std::optional<QString>(QStringLiteral("run-1")) : std::nullopt);
        ChatTurnStage(*vm).setStopRequested(c.stopRequested);
        view->setSteerMode(c.mode);
        vm->setInput(c.input);
        // Messages and requests pile up across the cases, so both are counted before the key press
        // and compared as differences.
        const qsizetype before = vm->messages().size();
        const int chats = requestCount("POST", "/api/chat");
        QTest::keyClick(field()->textView(), Qt::Key_Return);
        switch (c.outcome) {
        case Outcome::send:
            // The request goes out after the key press has returned, so it is waited for. The
            // other outcomes are checked without waiting.
            EXPECT_TRUE(waitUntil([&] { return requestCount("POST", "/api/chat") == chats + 1; }));
            EXPECT_EQ(vm->input(), QString());
            break;
        case Outcome::steer:
            ASSERT_EQ(vm->messages().size(), before + 1);
            // The input was " left " with spaces around it: the message carries the trimmed text,
            // and its steerState marks it as a direction for the running turn.
            EXPECT_EQ(vm->messages().constLast().text, QStringLiteral("left"));
            EXPECT_TRUE(vm->messages().constLast().steerState.has_value());
            break;
        case Outcome::queue:
            // Queueing also trims the text, but keeps it out of the transcript for now.
            EXPECT_EQ(vm->queuedFollowUp(), c.input.trimmed());
            EXPECT_EQ(vm->messages().size(), before);
            break;
        case Outcome::nothing:
            // Blank input is not wiped: the spaces and the line feed stay just as they were typed.
            EXPECT_EQ(vm->input(), c.input);
            EXPECT_EQ(vm->messages().size(), before);
            EXPECT_FALSE(vm->queuedFollowUp());
            break;
        }
        if (c.outcome == Outcome::send) {
            // End that turn before the next case.
            FakeStream *stream = fake.waitForStream(int(fake.streams().size()) - 1);
            ASSERT_TRUE(stream);
            stream->finish();
            // Both conditions are needed before going on, because the turn itself may end later
            // than its streaming flag.
            ASSERT_TRUE(waitUntil([&] { return !vm->isStreaming() && !vm->hasRunningTurn(); }));
        }
    }
}

TEST_F(ChatScreenFixture, SendDisabledRule)
{
    struct Case {
        const char *name;
        bool streaming;
        QString input;
        bool doneAttachment;
        bool disabled;
    };
    // When idle, a finished attachment is enough to send without text. While streaming it is not:
    // the same blank input with the same attachment is disabled, since a direction or follow-up
    // needs words.
    const Case cases[] = {
        {"idle, blank", false, QStringLiteral(" \n"), false, true},
        {"idle, text", false, QStringLiteral("hi"), false, false},
        {"idle, blank with a finished attachment", false, QString(), true, false},
        {"streaming, blank with a finished attachment", true, QString(), true, true},
        {"streaming, text", true, QStringLiteral("more"), false, false},
    };
    screen();
    QPushButton *send = view->composer()->sendButton();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatViewModel::Attachment done;
        done.id = QUuid::createUuid();
        done.name = QStringLiteral("a.txt");
        done.state = ChatViewModel::Attachment::State::done();
        // The attachments are replaced in every round, so the finished one from the third case
        // cannot enable a later case.
        vm->setAttachments(c.doneAttachment ? QList<ChatViewModel::Attachment>{done}
                                            : QList<ChatViewModel::Attachment>{});
        ChatTurnStage(*vm).setIsStreaming(c.streaming);
        vm->setInput(c.input);
        EXPECT_EQ(view->isSendDisabled(), c.disabled);
        EXPECT_EQ(send->isEnabled(), !c.disabled);
        // The stop button follows streaming alone and appears beside the send button, which stays
        // usable for directions.
        EXPECT_EQ(view->composer()->stopButton()->isVisibleTo(view.get()), c.streaming);
    }
}

TEST_F(ChatScreenFixture, SendClickedTwiceQuicklySendsOnce)
{
    screen();
    vm->setInput(QStringLiteral("only once"));
    QPushButton *send = view->composer()->sendButton();
    QTest::mouseClick(send, Qt::LeftButton);
    QTest::mouseClick(send, Qt::LeftButton);
    // Return is a third attempt by another route. It must be stopped by the same rule as the
    // second click.
    QTest::keyClick(field()->textView(), Qt::Key_Return);
    // Waiting for at least one request lets a wrong second one reach the exact count below instead
    // of ending this wait in a timeout.
    EXPECT_TRUE(waitUntil([&] { return requestCount("POST", "/api/chat") >= 1; }));
    settle();
    EXPECT_EQ(requestCount("POST", "/api/chat"), 1);
    // User messages alone are counted, because the transcript may also hold the assistant's reply
    // by now.
    EXPECT_EQ(std::count_if(vm->messages().begin(), vm->messages().end(),
                            [](const ChatMessage &m) { return m.author == ChatAuthor::user; }),
              1);
    fake.releaseHeld();
}

TEST_F(ChatScreenFixture, SteerMenuAndRowFollowTheRun)
{
    screen();
    ChatComposer *composer = view->composer();
    ChatTurnStage(*vm).setIsStreaming(true);
    // Streaming by itself does not show the row. It appears once the conversation and the run are
    // known, since there is nothing to steer before that.
    EXPECT_FALSE(composer->steerRow()->isVisibleTo(view.get())) << "no run yet";
    vm->setConversationId(QStringLiteral("conv-1"));
    ChatTurnStage(*vm).setRunId(QStringLiteral("run-1"));
    EXPECT_TRUE(composer->steerRow()->isVisibleTo(view.get()));
    EXPECT_EQ(composer->steerMenuButton()->text(), QStringLiteral("Steer this task"));
    view->setSteerMode(ChatView::SteerMode::queue);
    EXPECT_EQ(composer->steerMenuButton()->text(), QStringLiteral("Queue as follow-up"));
    // After a stop request there is no point in steering or stopping again, so the row goes and
    // the stop button is disabled, though the turn still streams.
    ChatTurnStage(*vm).setStopRequested(true);
    EXPECT_FALSE(composer->steerRow()->isVisibleTo(view.get()));
    EXPECT_FALSE(composer->stopButton()->isEnabled());

    ChatTurnStage(*vm).setQueuedFollowUp(QStringLiteral("first"));
    // The chip is already showing "first" when the text changes, so it has to follow the model and
    // not keep its initial text.
    ChatTurnStage(*vm).setQueuedFollowUp(QStringLiteral("second"));
    EXPECT_TRUE(composer->queuedRow()->isVisibleTo(view.get()));
    EXPECT_TRUE(composer->queuedChip()->shownText().contains(QStringLiteral("second")));
}

TEST_F(ChatScreenFixture, ReplyBannerQuotesTheMessageAndFollowsIt)
{
    screen();
    ChatComposer *composer = view->composer();
    EXPECT_FALSE(composer->replyBanner()->isVisibleTo(view.get())) << "no reply yet";

    // The quote is made with the first reply; a second reply updates the same quote.
    vm->setReplyingTo(textMessage(QStringLiteral("a"), ChatAuthor::assistant, QStringLiteral("The ledger balances.")));
    ASSERT_TRUE(composer->replyBanner()->isVisibleTo(view.get()));
    auto *quote = composer->replyBanner()->findChild<ReplyQuote *>(QStringLiteral("replyQuote"));
    ASSERT_TRUE(quote);
    EXPECT_TRUE(quote->shownText().contains(QStringLiteral("The ledger balances.")));
    vm->setReplyingTo(textMessage(QStringLiteral("b"), ChatAuthor::user, QStringLiteral("File the late invoices.")));
    // The pointer taken with the first reply is used again below. One quote in the banner and the
    // new text in that same object show that it was updated and not replaced.
    EXPECT_EQ(composer->replyBanner()->findChildren<ReplyQuote *>().size(), 1);
    EXPECT_TRUE(quote->shownText().contains(QStringLiteral("File the late invoices.")));

    // The quote takes the row; the close button stays at its end and cancels the reply.
    auto *close = composer->replyBanner()->findChild<QToolButton *>(QStringLiteral("replyClose"));
    ASSERT_TRUE(close);
    // The layout places its widgets while events run; without this the geometry read next could be
    // out of date.
    QApplication::processEvents();
    EXPECT_LT(quote->geometry().right(), close->geometry().left());
    // The quote has to take up more than half of the banner, which fails if it shrinks to its text
    // and leaves the row empty.
    EXPECT_GT(quote->width(), composer->replyBanner()->width() / 2);
    close->click();
    // Closing clears the reply in the model, not just the banner; otherwise the next message would
    // still be sent as a reply.
    EXPECT_FALSE(vm->replyingTo());
    EXPECT_FALSE(composer->replyBanner()->isVisibleTo(view.get()));
}

TEST_F(ChatScreenFixture, ComposerMenusReachTheScreen)
{
    screen();
    ChatComposer *composer = view->composer();
    // Returns null when no item has exactly this text, so callers assert on the result before
    // triggering it.
    const auto item = [](QMenu *menu, const QString &text) -> QAction * {
        for (QAction *action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    };

    // The steer menu's items are made as it opens; a choice becomes the screen's mode
    // and the menu's title.
    QMenu *steerItems = composer->steerMenuButton()->menu();
    const struct {
        const char *item;
        ChatView::SteerMode mode;
    } choices[] = {
        {"Queue as follow-up", ChatView::SteerMode::queue},
        {"Steer this task", ChatView::SteerMode::steer},
    };
    for (const auto &c : choices) {
        SCOPED_TRACE(c.item);
        // Emitting the signal by hand fills the menu without opening it on screen. It has to come
        // before the lookup, and again in each round, because the items are made anew.
        emit steerItems->aboutToShow();
        QAction *choice = item(steerItems, QString::fromUtf8(c.item));
        ASSERT_TRUE(choice);
        choice->trigger();
        EXPECT_EQ(view->steerMode(), c.mode);
        EXPECT_EQ(composer->steerMenuButton()->text(), QString::fromUtf8(c.item));
    }

    // The attach menu's items present the screen's pickers.
    const auto storedPicker = [this] { return view->findChild<StackmerePicker *>(); };
    // Every entry brings its own check and its own way to close. The upload pickers are read and
    // reset through flags on the view, while the stored-file picker is judged by its window and
    // closed by rejecting it.
    const struct {
        const char *item;
        std::function<bool()> presented;
        std::function<void()> close;
    } pickers[] = {
        {"Upload File\u2026", [this] { return view->showFileImporter(); }, [this] { view->setShowFileImporter(false); }},
        {"Upload Photo\u2026", [this] { return view->showPhotoPicker(); }, [this] { view->setShowPhotoPicker(false); }},
        // The stored-file picker takes its own presentation over at once.
        {"Attach from Stackmere", [&] { return storedPicker() && storedPicker()->isVisible(); },
         [&] { storedPicker()->reject(); }},
    };
    QMenu *attachItems = composer->attachMenuButton()->menu();
    for (const auto &c : pickers) {
        SCOPED_TRACE(c.item);
        QAction *choice = item(attachItems, QString::fromUtf8(c.item));
        ASSERT_TRUE(choice);
        // Unlike the steer menu, this one has its items from the start and needs no aboutToShow
        // before the lookup.
        choice->trigger();
        ASSERT_TRUE(c.presented());
        c.close();
        // The closed picker gets time to go away before the next one is presented.
        settle();
    }
}
