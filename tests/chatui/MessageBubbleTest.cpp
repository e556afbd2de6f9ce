// The message bubble: width rules, reply quote, meta row, context menu, copy and
// the routing of links in answers.

#include "ChatUiTestSupport.h"

#include "ui/MarkdownView.h"
#include "chatui/MessageBubble.h"
#include "chatui/ReplyQuote.h"
#include "ui/SelectableText.h"
#include "chatui/StreamingText.h"
#include "ui/LinkOpener.h"
#include "ui/Theme.h"
#include "ui/ViewClock.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include <cmath>

using chatui_test::find;

namespace {

// The fixed present of these tests. It is the value environment.now returns and the second
// argument to timeText, so the expected time texts don't depend on the day the tests run.
const QDateTime kNow(QDate(2025, 3, 6), QTime(15, 42));

// Builds a minimal message dated two minutes before kNow, 15:40 on the same day. Every message
// gets the id "m1", which the reply test relies on when it checks which message the callback
// received.
ChatMessage makeMessage(ChatAuthor author, const QString &text)
{
    ChatMessage m;
    m.id = QStringLiteral("m1");
    m.author = author;
    m.text = text;
    m.ts = kNow.addSecs(-120);
    return m;
}

// Shared set-up for the tests that need a real bubble. Members are destroyed in reverse order of
// declaration, so window goes first and takes any bubble still in it along, while the clock,
// environment and actions handed to that bubble still exist. Keep window last.
class BubbleTest : public ::testing::Test {
protected:
    BubbleTest()
    {
        // View time comes from the fixture's own clock, so a test moves it with clock.advance()
        // instead of waiting for real time to pass.
        environment.clock = &clock;
        environment.now = [] { return kNow; };
        environment.isFileLink = [](const QUrl &url) { return url.path() == QLatin1String("/api/stackmere/download"); };
    }

    // Puts a bubble into window and sizes both. The callbacks go in through the constructor, so a
    // test fills `actions` before calling this. The window itself stays hidden until the test
    // shows it. The bubble belongs to window; tests that make several delete each one before
    // making the next, as all are placed at the same spot.
    MessageBubble *make(const ChatMessage &message, qreal containerWidth = 800)
    {
        auto *bubble = new MessageBubble(message, std::nullopt, containerWidth, QStringLiteral("Atlas"), std::nullopt,
                                         actions, &environment, &window);
        // A width of zero or less falls back to 800 for the window, though the bubble still
        // receives the original value. The cast drops any fraction.
        window.resize(int(containerWidth > 0 ? containerWidth : 800), 600);
        bubble->setGeometry(0, 0, window.width(), 400);
        // In loops the window is already on screen from the second round on, and a child added to
        // a visible window stays hidden until it is shown explicitly.
        bubble->show();
        return bubble;
    }

    // Asks whether the widget would be visible if root were, so the answer doesn't depend on the
    // window being shown. A null widget counts as not visible.
    static bool visibleIn(const QWidget *widget, const QWidget *root) { return widget && widget->isVisibleTo(root); }

    ManualViewClock clock;
    ChatViewEnvironment environment;
    MessageBubble::Actions actions;
    QWidget window;
};

}  // namespace

// The table pins a floor, a proportional range and a cap. An assistant column takes 0.62 of the
// container between 350 and 780, a user column 0.58 between 300 and 640. At 500 that gives 310 and
// 290. At 1258.07 the assistant share is 780.0034, just past its cap, while the user share of
// about 729.7 is already held at 640.
TEST(MessageBubbleWidthTest, ColumnsFollowTheWidthTable)
{
    // The limits are exact; the widgets get them rounded once (901 × 0.62 is 558.62:
    // 559 pixels, not 558).
    const struct {
        qreal container;
        qreal assistant;
        qreal user;
        int assistantPixels;
        int userPixels;
    } cases[] = {
        {0, 350, 300, 350, 300},       {900, 558, 522, 558, 522},           {901, 558.62, 522.58, 559, 523},
        {500, 310, 290, 310, 290},     {777.7, 482.174, 451.066, 482, 451}, {2000, 780, 640, 780, 640},
        {1258.07, 780, 640, 780, 640},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.container);
        // The limit is a floating-point product, so it is compared within a tiny tolerance. The
        // pixel widths below are integers and must match exactly.
        EXPECT_NEAR(MessageBubble::columnWidthLimit(ChatAuthor::assistant, c.container), c.assistant, 1e-9);
        EXPECT_NEAR(MessageBubble::columnWidthLimit(ChatAuthor::user, c.container), c.user, 1e-9);
        EXPECT_EQ(MessageBubble::columnWidthPixels(ChatAuthor::assistant, c.container), c.assistantPixels);
        EXPECT_EQ(MessageBubble::columnWidthPixels(ChatAuthor::user, c.container), c.userPixels);
    }
}

// The present and the locale are passed in explicitly, so the settings of the machine don't
// matter. The second case lies exactly one day before kNow and already carries a date; the third
// falls in the previous year and still shows no year.
TEST(MessageBubbleTimeTest, TodayShowsTheTimeAndOtherDaysTheDateToo)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(MessageBubble::timeText(QDateTime(QDate(2025, 3, 6), QTime(9, 5)), kNow, english),
              QStringLiteral("9:05 AM"));
    EXPECT_EQ(MessageBubble::timeText(QDateTime(QDate(2025, 3, 5), QTime(15, 42)), kNow, english),
              QStringLiteral("Mar 5, 3:42 PM"));
    EXPECT_EQ(MessageBubble::timeText(QDateTime(QDate(2024, 12, 31), QTime(23, 59)), kNow, english),
              QStringLiteral("Dec 31, 11:59 PM"));
    // Day first where the locale writes it so, and no seconds even where its short time has them.
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(MessageBubble::timeText(QDateTime(QDate(2025, 3, 5), QTime(15, 42)), kNow, german),
              QStringLiteral("5 März, 15:42"));
    // In 09:05:07 neither the hour nor the minute contains "07", so finding it in the text could
    // only mean that the seconds were shown.
    EXPECT_FALSE(MessageBubble::timeText(QDateTime(QDate(2025, 3, 6), QTime(9, 5, 7)), kNow, QLocale::c())
                     .contains(QStringLiteral("07")));
}

TEST_F(BubbleTest, UserMessageShowsQuoteTextAndMetaRowInOrder)
{
    ChatMessage message = makeMessage(ChatAuthor::user, QStringLiteral("Thanks!"));
    message.replyTo = ReplyReference{ChatAuthor::assistant, QStringLiteral("Earlier answer")};
    MessageBubble *bubble = make(message);
    window.show();
    // Positions and sizes are read below, so pending layout work has to be done first.
    settle();

    auto *quote = find<ReplyQuote>(bubble, "replyQuote");
    ASSERT_TRUE(visibleIn(quote, bubble));
    // Being visible isn't enough: a widget the layout gave no room would still pass the check
    // above with a height of zero.
    EXPECT_GT(quote->height(), 0);
    EXPECT_EQ(quote->authorText(), QStringLiteral("Atlas"));
    auto *text = find<SelectableText>(bubble, "userText");
    EXPECT_EQ(text->shownText(), QStringLiteral("Thanks!"));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    QWidget *meta = find(bubble, "metaRow");
    EXPECT_TRUE(visibleIn(meta, bubble));
    // Quote above the text bubble above the meta row; all at the right edge.
    QWidget *userBubble = find(bubble, "userBubble");
    // QRect::bottom() is top + height - 1, so the strict comparison also accepts two widgets that
    // touch without a gap; it fails as soon as they overlap by one pixel.
    EXPECT_LT(quote->geometry().bottom(), userBubble->geometry().top());
    EXPECT_LT(userBubble->geometry().bottom(), meta->geometry().top());
    // The point at x = width() lies just past the last pixel. Mapped into the bubble it must equal
    // the bubble's own width, which means no margin is left on the right.
    EXPECT_EQ(userBubble->mapTo(bubble, QPoint(userBubble->width(), 0)).x(), bubble->width());
    // A user's meta row has Reply and the time, never Copy.
    EXPECT_TRUE(visibleIn(find(bubble, "replyButton"), bubble));
    EXPECT_FALSE(visibleIn(find(bubble, "copyButton"), bubble));
    EXPECT_LT(find(bubble, "replyButton")->x(), find(bubble, "timeLabel")->x());
}

// Takes one bubble through the three states of an answer: streaming without text, streaming with
// text, and finished. The changes go through setMessage(), and the checks follow directly without
// settle(), so visibility has to be updated within the call.
TEST_F(BubbleTest, AnswerShowsItsMetaRowOnlyOnceStreamingEnds)
{
    ChatMessage message = makeMessage(ChatAuthor::assistant, QString());
    message.isStreaming = true;
    MessageBubble *bubble = make(message);
    window.show();
    settle();
    // The text widget exists, hidden, before there is any text. The same pointer is used after
    // both updates, so setMessage() must keep this widget rather than build a new one.
    auto *text = find<StreamingText>(bubble, "streamingText");
    EXPECT_FALSE(visibleIn(text, bubble));  // no text yet
    EXPECT_FALSE(visibleIn(find(bubble, "metaRow"), bubble));

    message.text = QStringLiteral("Partial **answer**");
    bubble->setMessage(message);
    EXPECT_TRUE(visibleIn(text, bubble));
    EXPECT_TRUE(text->showsLive());
    EXPECT_FALSE(visibleIn(find(bubble, "metaRow"), bubble));

    message.isStreaming = false;
    bubble->setMessage(message);
    EXPECT_TRUE(visibleIn(find(bubble, "metaRow"), bubble));
    EXPECT_TRUE(visibleIn(find(bubble, "copyButton"), bubble));
    // Time, Reply, Copy, in that order.
    EXPECT_LT(find(bubble, "timeLabel")->x(), find(bubble, "replyButton")->x());
    EXPECT_LT(find(bubble, "replyButton")->x(), find(bubble, "copyButton")->x());
    // By 0.7 seconds of view time after the end of streaming, the live view must have given way to
    // the final one.
    clock.advance(0.7);
    EXPECT_FALSE(text->showsLive());
    // text() is compared with the Markdown source, asterisks included, which shows that the final
    // view received the complete message. The static_cast is unchecked and relies on finalView()
    // being a MarkdownView.
    EXPECT_EQ(static_cast<MarkdownView *>(text->finalView())->text(), QStringLiteral("Partial **answer**"));
}

// Reply is offered for each kind of message, Copy only when there is text to copy. The table also
// separates the two places for Copy: a user message with text has it in the menu but not as a
// button, while an answer with text has both.
TEST_F(BubbleTest, ReplyAndCopyFromButtonsAndMenuDependOnTheText)
{
    QList<QString> replies;
    actions.onReply = [&](const ChatMessage &m) { replies.append(m.id); };
    const struct {
        const char *name;
        ChatAuthor author;
        const char *text;
        bool copyButton;
        QStringList menu;
    } cases[] = {
        {"answer with text", ChatAuthor::assistant, "Answer", true, {"Reply", "Copy"}},
        {"answer without text", ChatAuthor::assistant, "", false, {"Reply"}},
        {"user message with text", ChatAuthor::user, "Question", false, {"Reply", "Copy"}},
        {"user message without text", ChatAuthor::user, "", false, {"Reply"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        MessageBubble *bubble = make(makeMessage(c.author, QString::fromUtf8(c.text)));
        window.show();
        settle();
        EXPECT_EQ(visibleIn(find(bubble, "copyButton"), bubble), c.copyButton);
        EXPECT_TRUE(visibleIn(find(bubble, "replyButton"), bubble));
        EXPECT_EQ(find<QToolButton>(bubble, "replyButton")->toolTip(), QStringLiteral("Reply"));
        EXPECT_EQ(find<QToolButton>(bubble, "copyButton")->toolTip(), QStringLiteral("Copy message"));

        // The test owns the menu, and the pointer is released at the end of the round, after
        // `delete bubble`. A menu with the bubble as its parent would then be deleted twice, so
        // makeContextMenu() has to return one that the bubble doesn't own.
        std::unique_ptr<QMenu> menu(bubble->makeContextMenu());
        QStringList entries;
        for (QAction *action : menu->actions())
            entries.append(action->text());
        EXPECT_EQ(entries, c.menu);
        // Reply is triggered once from the menu and once from the button. Two entries of "m1" show
        // that both routes reach onReply exactly once with the right message.
        menu->actions().at(0)->trigger();
        find<QToolButton>(bubble, "replyButton")->click();
        EXPECT_EQ(replies, (QList<QString>{QStringLiteral("m1"), QStringLiteral("m1")}));

        if (c.menu.size() > 1) {
            // A known text goes onto the clipboard first, so leftovers from an earlier round or
            // test can't make the check pass when Copy does nothing.
            QGuiApplication::clipboard()->setText(QStringLiteral("before"));
            menu->actions().at(1)->trigger();
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(c.text));
        }
        delete bubble;
    }
}

// The text holds both Markdown and an HTML tag, and the message has a quote. The clipboard must
// get the source unchanged, without the quoted text and without an HTML version beside it.
TEST_F(BubbleTest, CopyPutsTheTextAsPlainTextAndNothingElse)
{
    ChatMessage message = makeMessage(ChatAuthor::assistant, QStringLiteral("**Bold** <b>tag</b>"));
    message.replyTo = ReplyReference{ChatAuthor::user, QStringLiteral("quoted")};
    MessageBubble *bubble = make(message);
    window.show();
    find<QToolButton>(bubble, "copyButton")->click();
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), QStringLiteral("**Bold** <b>tag</b>"));
    EXPECT_FALSE(copied->hasHtml());
}

TEST_F(BubbleTest, StoredFileLinksGoToTheBubbleOthersToTheDesktopWhenAllowed)
{
    QList<QUrl> opened;
    actions.onOpenLink = [&](const QUrl &url) { opened.append(url); };
    QStringList desktop;
    // While recorder is in scope, links meant for the desktop land in the list instead of opening
    // a browser. Returning true reports each one as opened.
    LinkOpener::ScopedDesktop recorder([&](const QUrl &url) {
        desktop.append(url.toString());
        return true;
    });
    const QString fileLink = QStringLiteral("https://files.kestrova.ai/api/stackmere/download?key=r.pdf");
    MessageBubble *bubble = make(
        makeMessage(ChatAuthor::assistant,
                    QStringLiteral("[file](%1) [web](https://example.com) [local](file:///etc/hosts)").arg(fileLink)));
    window.show();
    settle();
    // The links are activated directly on the final view, so the test covers the routing without
    // having to find and click the words on screen.
    auto *markdown = static_cast<MarkdownView *>(find<StreamingText>(bubble, "streamingText")->finalView());
    for (const char *link :
         {"https://files.kestrova.ai/api/stackmere/download?key=r.pdf", "https://example.com", "file:///etc/hosts"})
        markdown->activateLink(QUrl(QString::fromLatin1(link)));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(fileLink)});
    EXPECT_EQ(desktop, QStringList{QStringLiteral("https://example.com")});
}

TEST_F(BubbleTest, ReplyQuoteNamesTheAuthorAndKeepsTwoLines)
{
    ReplyQuote toUser(ReplyReference{ChatAuthor::user, QStringLiteral("mine")}, QStringLiteral("Atlas"));
    EXPECT_EQ(toUser.authorText(), QStringLiteral("You"));
    QString longText;
    // Forty numbered words are far more than two lines can hold at a width of 220, so the quote
    // has to be cut.
    for (int i = 0; i < 40; ++i)
        longText += QStringLiteral("word%1 ").arg(i);
    ReplyQuote toAnswer(ReplyReference{ChatAuthor::assistant, longText}, QStringLiteral("Atlas"));
    EXPECT_EQ(toAnswer.authorText(), QStringLiteral("Atlas"));
    // Where the text breaks depends on the width, so the quote gets its size before shownText() is
    // read. The height comes from the quote itself for that same width.
    toAnswer.resize(220, toAnswer.heightForWidth(220));
    toAnswer.show();
    const QStringList lines = toAnswer.shownText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(1).endsWith(QChar(0x2026)));
    // Short quotes are whole; text is never read as markup.
    ReplyQuote markup(ReplyReference{ChatAuthor::user, QStringLiteral("<b>x</b>")}, QStringLiteral("Atlas"));
    EXPECT_EQ(markup.shownText(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(markup.findChild<QLabel *>(QStringLiteral("replyQuoteText"))->textFormat(), Qt::PlainText);
    // At equal width the long quote needs a second line and the short one doesn't, so their
    // heights must differ by at least one caption line.
    EXPECT_GE(toAnswer.heightForWidth(220),
              markup.heightForWidth(220) + QFontMetrics(Theme::font(Theme::TextStyle::caption2)).lineSpacing());
}

TEST_F(BubbleTest, ColumnsStayWithinTheirLimitsAndShortMessagesStayNarrow)
{
    window.resize(900, 600);
    // Replacing each "ww" with "w " turns 60 letters into 30 single letters with spaces between
    // them, so the text can wrap at a space.
    MessageBubble *longAnswer
        = make(makeMessage(ChatAuthor::assistant,
                           QString(60, QLatin1Char('w')).replace(QStringLiteral("ww"), QStringLiteral("w "))),
               900);
    window.show();
    settle();
    // 558 is 0.62 × 900, the assistant limit for this container.
    EXPECT_LE(find(longAnswer, "answerColumn")->width(), 558);
    EXPECT_GT(find(longAnswer, "answerBubble")->width(), 300);
    delete longAnswer;

    MessageBubble *shortQuestion = make(makeMessage(ChatAuthor::user, QStringLiteral("Hi")), 900);
    settle();
    QWidget *bubble = find(shortQuestion, "userBubble");
    // The user column may be up to 522 pixels wide here (0.58 × 900), but "Hi" must not stretch
    // its bubble towards that limit.
    EXPECT_LT(bubble->width(), 120);
    EXPECT_EQ(bubble->mapTo(shortQuestion, QPoint(bubble->width(), 0)).x(), shortQuestion->width());
}

TEST_F(BubbleTest, ALongMessageFillsItsColumnToTheRoundedLimit)
{
    // 901 × 0.62 = 558.62 and 901 × 0.58 = 522.58: the columns get 559 and 523 pixels.
    QString words;
    // Eighty words make 400 characters, more than one line of either column holds, so the width is
    // set by the limit and not by the text.
    for (int i = 0; i < 80; ++i)
        words += QStringLiteral("word ");
    const struct {
        ChatAuthor author;
        const char *column;
        int width;
    } cases[] = {{ChatAuthor::assistant, "answerColumn", 559}, {ChatAuthor::user, "userColumn", 523}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column);
        MessageBubble *bubble = make(makeMessage(c.author, words), 901);
        window.show();
        QWidget *column = find(bubble, c.column);
        // The column may need several layout passes to reach its width. The check is repeated
        // after the wait so that a failure reports the actual width.
        waitUntil([&] { return column->width() == c.width; }, std::chrono::seconds(5));
        EXPECT_EQ(column->width(), c.width);
        delete bubble;
    }
}

TEST_F(BubbleTest, AWordWithNoBreakPointWrapsInsideTheBubble)
{
    // The only place to break is the space after "Key:". The 204 letters behind it have to be
    // split inside the word, or they would run out of the column, which is 310 pixels wide for an
    // answer and 290 for a user message.
    const QString word = QString(204, QLatin1Char('m'));
    const struct {
        ChatAuthor author;
        const char *column;
    } cases[] = {{ChatAuthor::assistant, "answerColumn"}, {ChatAuthor::user, "userColumn"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column);
        MessageBubble *bubble = make(makeMessage(c.author, QStringLiteral("Key: ") + word), 500);
        window.show();
        settle();
        QWidget *column = find(bubble, c.column);
        SelectableText *text = nullptr;
        // A bubble can hold more than one text widget, some of them hidden, so the search takes
        // one that is visible and contains the word.
        for (SelectableText *candidate : bubble->findChildren<SelectableText *>())
            if (candidate->isVisibleTo(bubble) && candidate->shownText().contains(word))
                text = candidate;
        ASSERT_TRUE(text);
        // A lower bound for the line count: the width of the unbroken word divided by the width of
        // the label, rounded up. An advance of 2040 in a label of 280, for instance, gives 7.29
        // and so 8 lines.
        const int lines = int(std::ceil(QFontMetricsF(text->font()).horizontalAdvance(word) / text->width()));
        // Guards the test itself: if the word fitted on one line, the height check below would
        // prove nothing about wrapping.
        ASSERT_GT(lines, 1);
        waitUntil([&] { return text->height() >= lines * text->fontMetrics().lineSpacing(); }, std::chrono::seconds(5));
        EXPECT_GE(text->height(), lines * text->fontMetrics().lineSpacing());
        EXPECT_LE(column->width(), MessageBubble::columnWidthPixels(c.author, 500));
        // The height alone wouldn't reveal a label that sticks out sideways, so its right edge is
        // also mapped into the column and compared with the column's width.
        EXPECT_LE(text->mapTo(column, QPoint(text->width(), 0)).x(), column->width());
        delete bubble;
    }
}

TEST_F(BubbleTest, HoverTintsTheActions)
{
    MessageBubble *bubble = make(makeMessage(ChatAuthor::assistant, QStringLiteral("Answer")));
    window.show();
    // The icon is compared as pixels, so the test needs no knowledge of the colours, only that
    // hovering changes the picture and leaving restores it.
    const QImage resting = find<QToolButton>(bubble, "replyButton")->icon().pixmap(12).toImage();
    // The events are built by hand and delivered synchronously with sendEvent(), so the result
    // doesn't depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(bubble, &enter);
    EXPECT_TRUE(bubble->hovering());
    const QImage hovered = find<QToolButton>(bubble, "replyButton")->icon().pixmap(12).toImage();
    EXPECT_NE(resting, hovered);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bubble, &leave);
    EXPECT_FALSE(bubble->hovering());
    EXPECT_EQ(find<QToolButton>(bubble, "replyButton")->icon().pixmap(12).toImage(), resting);
}

TEST_F(BubbleTest, ALongQuoteInsideABubbleGetsTheHeightOfBothItsLines)
{
    ChatMessage message = makeMessage(ChatAuthor::user, QStringLiteral("Could you go through them again?"));
    QString quoted;
    for (int i = 0; i < 30; ++i)
        quoted += QStringLiteral("growth ");
    message.replyTo = ReplyReference{ChatAuthor::assistant, quoted};
    MessageBubble *bubble = make(message, 960);
    window.show();
    settle();
    auto *quote = find<ReplyQuote>(bubble, "replyQuote");
    // One line break means two lines: the 210 characters were cut to the same limit as in a
    // free-standing quote.
    EXPECT_EQ(quote->shownText().count(QLatin1Char('\n')), 1);
    // The height of wrapped text depends on its width. The layout must have given the quote the
    // height that belongs to its final width, or the second line would be cut off.
    EXPECT_EQ(quote->height(), quote->heightForWidth(quote->width()));
    // The limit here is 0.58 × 960 = 556.8, rounded to 557 pixels.
    EXPECT_LE(quote->width(), MessageBubble::columnWidthPixels(ChatAuthor::user, 960));
}

TEST_F(BubbleTest, ARightClickOnTheTextOpensTheRowsMenu)
{
    for (const ChatAuthor author : {ChatAuthor::user, ChatAuthor::assistant}) {
        MessageBubble *bubble = make(makeMessage(author, QStringLiteral("Some text")));
        window.show();
        clock.advance(1);
        settle();
        auto *label = bubble->findChild<SelectableText *>();
        ASSERT_TRUE(label);
        // The event goes to the text label and not to the bubble, because that is where a right
        // click on the words lands. The label must let the message's menu open instead of keeping
        // the click for itself.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(label, &event);
        QMenu *menu = nullptr;
        // A popup menu is a top-level window of its own, so it is looked up among the
        // application's top-level widgets by name. It must also be visible, which rules out a
        // closed menu left from the previous round.
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->objectName() == QLatin1String("messageMenu") && top->isVisible())
                    menu = qobject_cast<QMenu *>(top);
            return menu != nullptr;
        }));
        EXPECT_EQ(menu->actions().size(), 2);
        // The menu is closed and the event loop gets a turn before the bubble goes, so no open
        // menu is left over for the next round.
        menu->close();
        settle();
        delete bubble;
    }
}
