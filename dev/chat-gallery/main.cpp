// The chat's message views with sample data, for looking at them: one page per
// subject, chosen on the command line. Time stands still (a hand-moved clock), so a
// page looks the same in every screenshot.
//
//   chat-gallery [markdown|bubbles|streaming|steering|attachments|viewer|symbols|screen VARIANT] [--dark]
//   chat-gallery --help

#include "../common/DarkPalette.h"
#include "api/APIClient.h"
#include "session/AppState.h"
#include "chat/ChatStore.h"
#include "chatui/ChatComposer.h"
#include "chatui/ChatMessageList.h"
#include "chatui/ChatView.h"
#include "chatui/ChatViewEnvironment.h"
#include "chatui/ComposerTextView.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "chatui/FullScreenImageView.h"
#include "ui/MarkdownTable.h"
#include "ui/MarkdownView.h"
#include "chatui/MessageBubble.h"
#include "chatui/QueuedFollowUpChip.h"
#include "chatui/ToolStepList.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewClock.h"
#include "chat/ChatTurnStage.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

namespace {

// Builds sample chat widgets and shows one page of them, picked by the first command-line
// argument. Every page draws on the same fixed sources: this one hand-moved clock, the constant
// date of galleryNow(), and the environment() that hands both to the widgets. Most pages are a
// Column of bubbles that main() puts in a scroll area, while the viewer and the whole chat screen
// open windows of their own. The clock moves only when a page advances it, so animations stop at a
// chosen point, and a page must finish its advances while it is being built.
ManualViewClock &galleryClock()
{
    static ManualViewClock clock;
    return clock;
}

QDateTime galleryNow()
{
    // A constant in local time. Sample times are offsets from it, so the default of message(), 600
    // seconds earlier, is always 15:32 on the same day.
    return QDateTime(QDate(2025, 3, 6), QTime(15, 42));
}

const ChatViewEnvironment &environment()
{
    // Built on first use and kept until the program ends. Bubbles are given its address, so it
    // must not be a temporary or be rebuilt for each page.
    static const ChatViewEnvironment e = [] {
        ChatViewEnvironment env;
        env.clock = &galleryClock();
        env.now = [] { return galleryNow(); };
        // Ignores both times and returns a constant, so the label does not depend on how long a
        // turn has lasted.
        env.workingLabel = [](const QDateTime &, const QDateTime &) { return QStringLiteral("Reading the files…"); };
        // Looks at the path alone: any host with this path counts as a file link, and a query
        // after it makes no difference.
        env.isFileLink = [](const QUrl &url) { return url.path() == QLatin1String("/api/stackmere/download"); };
        return env;
    }();
    return e;
}

ChatMessage message(ChatAuthor author, QString text, QDateTime ts = galleryNow().addSecs(-600))
{
    // Counts through the whole run, giving m1, m2 and so on, so no two messages on a page share an
    // id.
    static int next = 1;
    ChatMessage m;
    m.id = QStringLiteral("m%1").arg(next++);
    m.author = author;
    m.text = std::move(text);
    m.ts = ts;
    return m;
}

// A list-like column of bubbles that tells them its width, as the message list does.
class Column : public QWidget {
public:
    explicit Column(QWidget *parent = nullptr)
        : QWidget(parent)
        , m_layout(new QVBoxLayout(this))
    {
        // The left and right margins of 20 are the 40 that resizeEvent() takes off the width;
        // change them together.
        m_layout->setContentsMargins(20, 16, 20, 16);
        m_layout->setSpacing(14);
    }
    void add(QWidget *widget) { m_layout->addWidget(widget); }
    void caption(const QString &text)
    {
        auto *label = new QLabel(text, this);
        label->setFont(Theme::font(Theme::TextStyle::caption, true));
        Theme::setTextColor(label, Theme::tertiary(palette()));
        m_layout->addWidget(label);
    }
    // Builds a bubble with the shared environment and no file scope, and both lays it out and
    // registers it for width updates. The returned pointer lets a page change the bubble later;
    // the column stays its parent.
    MessageBubble *bubble(const ChatMessage &m, std::optional<QString> status = std::nullopt)
    {
        auto *b = new MessageBubble(m, status, 0, QStringLiteral("Atlas"), std::nullopt, {}, &environment(), this);
        m_bubbles.append(b);
        add(b);
        return b;
    }
    // Call it after the last widget. The stretch takes up spare height, so a short page stays at
    // the top instead of spreading out, and anything added later would land below the gap.
    void finish() { m_layout->addStretch(1); }
    // For a bubble that was not made by bubble(). It only registers the width updates, so the
    // caller must also add() the widget to the layout.
    void track(MessageBubble *bubble) { m_bubbles.append(bubble); }

protected:
    // Passes on the width that is left inside the margins: a column 1000 wide gives each bubble
    // 960. A bubble added after a resize gets its width at the next one, so the pages add theirs
    // before the window is shown.
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const int width = this->width() - 40;
        // as_const keeps the loop from detaching the implicitly shared list.
        for (MessageBubble *b : std::as_const(m_bubbles))
            b->setContainerWidth(width);
    }

private:
    QVBoxLayout *m_layout;
    QList<MessageBubble *> m_bubbles;
};

// Besides one of each block, it holds the awkward cases: an ordered list that jumps from 2 to 10,
// so its markers differ in width, a code line longer than the bubble, and an eight-column table
// for main() to scroll sideways.
const char *kEveryBlock = R"(# Quarterly review
## What changed
### Revenue
#### Details
##### Notes
###### Footnotes
The quarter closed **above plan**, with *steady* growth, a ~~delayed~~ shipped launch and the `billing` service rewritten. See [the report](https://example.com/report) or https://example.com/q3 for more.

- Revenue up 12 %
- Churn down to 2.1 %
- Two new regions live

1. Finish the audit
2. Send the summary
10. Archive the drafts

---

```
func summarize(records: [Record]) -> Summary {
    let total = records.reduce(0) { $0 + $1.amount }   // a deliberately long line that runs past the edge of the bubble
    return Summary(total: total, count: records.count)
}
```

| Region | Q1 | Q2 | Q3 | Q4 | Growth | Owner | Notes |
|---|---:|---:|---:|---:|---|---|---|
| North America | 1.2 M | 1.4 M | 1.5 M | 1.7 M | +12 % | Dana Whitfield | steady, new enterprise deals |
| Europe | 0.8 M | 0.9 M | 1.1 M | 1.2 M | +18 % | Luca Romano | two new offices |
| Asia Pacific | 0.4 M | 0.5 M | 0.7 M | 0.9 M | +41 % | Mei Tanaka | fastest growing |)";

QWidget *markdownPage()
{
    auto *column = new Column;
    column->caption(QStringLiteral("An answer with every block kind"));
    // The literal is plain bytes, so it is decoded explicitly as UTF-8.
    column->bubble(message(ChatAuthor::assistant, QString::fromUtf8(kEveryBlock)));
    column->finish();
    return column;
}

QWidget *bubblesPage()
{
    auto *column = new Column;
    column->caption(QStringLiteral("User bubbles"));
    // One minute before the fixed time; the next message is a full day before it, so the two show
    // a recent and an older time.
    column->bubble(message(ChatAuthor::user, QStringLiteral("Thanks!"), galleryNow().addSecs(-60)));
    ChatMessage longOne = message(ChatAuthor::user,
                                  QStringLiteral("Could you go through the three regional reports again and pull out "
                                                 "every number that changed since the draft? I need them before the "
                                                 "board meeting tomorrow morning, ideally as a short table."),
                                  galleryNow().addDays(-1));
    // The quote carries its own author and text, so the message it answers does not have to be on
    // the page. It is long on purpose, while the quote in the answer further down is short.
    longOne.replyTo = ReplyReference{ChatAuthor::assistant,
                                     QStringLiteral(
                                         "The quarter closed above plan, with steady growth in every region "
                                         "and the billing service rewritten. Churn fell to 2.1 % and two new "
                                         "regions went live in the last month of the quarter.")};
    column->bubble(longOne);
    column->caption(QStringLiteral("Answers"));
    ChatMessage reply = message(ChatAuthor::assistant,
                                QStringLiteral("Here they are. Three numbers changed since the draft."));
    reply.replyTo = ReplyReference{ChatAuthor::user,
                                   QStringLiteral("Could you go through the three regional reports again?")};
    column->bubble(reply);
    column->bubble(message(ChatAuthor::assistant, QStringLiteral("Short answer.")));
    column->finish();
    return column;
}

// Returns a fresh list with one step per state: running without a summary, failed with a reason,
// done with a result. Callers may change their copy, as streamingPage() does with the first step.
QList<ToolStep> steps()
{
    const auto make = [](qint64 id, ToolStep::State state, const QString &label, std::optional<QString> summary) {
        ToolStep step;
        step.id = id;
        // The same number serves as id and as order, so the steps keep the order in which they are
        // listed.
        step.seq = id;
        step.tool = QStringLiteral("tool");
        step.label = label;
        step.state = state;
        step.summary = std::move(summary);
        return step;
    };
    return {make(1, ToolStep::State::running, QStringLiteral("Reading Q3-regional-report-final-v2.xlsx"), std::nullopt),
            make(2, ToolStep::State::error, QStringLiteral("Searching the shared drive for last year's board deck"),
                 QStringLiteral("permission denied")),
            make(3, ToolStep::State::done, QStringLiteral("Web search"), QStringLiteral("4 results"))};
}

QWidget *streamingPage()
{
    auto *column = new Column;
    column->caption(QStringLiteral("While streaming (time stands still in the middle of a fade)"));
    ChatMessage live = message(ChatAuthor::assistant, QStringLiteral("I looked at the three reports. The first one "),
                               galleryNow().addSecs(-15));
    live.isStreaming = true;
    live.toolSteps = steps();
    // The bubble has to exist with the first part of the text before the rest arrives; built with
    // the full text at once, it would have no later addition to fade in.
    MessageBubble *bubble = column->bubble(live);
    // Puts half a second between the first text and the added text.
    galleryClock().advance(0.5);
    live.text += QStringLiteral("shows revenue up twelve percent, and the second one confirms it");
    bubble->setMessage(live);
    // Stops the clock 0.12 seconds after the new text arrived, 0.62 in total. Nothing advances it
    // again, so the fade stays at that point.
    galleryClock().advance(0.12);
    column->caption(QStringLiteral("After: steps folded into their header, meta row"));
    ChatMessage done = message(ChatAuthor::assistant,
                               QStringLiteral("The three reports agree: revenue is up **12 %**."));
    done.toolSteps = steps();
    // A finished answer has no running step. The second step stays failed, so the folded header
    // also covers a turn with an error in it.
    done.toolSteps[0].state = ToolStep::State::done;
    column->bubble(done);
    column->caption(QStringLiteral("After, steps shown"));
    MessageBubble *expanded = column->bubble(done);
    // findChild() gives null when the bubble holds no step list, and the page then simply stays as
    // it is. Toggling this second copy shows the steps that the copy above keeps folded.
    if (auto *list = expanded->findChild<ToolStepList *>())
        list->toggle();
    column->finish();
    return column;
}

QWidget *steeringPage()
{
    auto *column = new Column;
    column->caption(QStringLiteral("Steering receipts, every state"));
    // A list of pairs instead of a map, so the receipts appear in exactly this order.
    const QList<std::pair<SteerReceipt::State, QString>> states = {
        {SteerReceipt::State::sending, QStringLiteral("Use the revised Q3 numbers instead")},
        {SteerReceipt::State::received, QStringLiteral("Skip the appendix")},
        {SteerReceipt::State::applied, QStringLiteral("Put Europe first")},
        {SteerReceipt::State::notApplied, QStringLiteral("Add last year's figures too")},
        {SteerReceipt::State::unconfirmed, QStringLiteral("Keep it under a page")},
    };
    for (const auto &[state, text] : states) {
        ChatMessage m = message(ChatAuthor::user, text);
        // The receipt state is the only thing that sets these apart from ordinary user messages.
        m.steerState = state;
        column->bubble(m);
    }
    column->caption(QStringLiteral("Queued follow-up chips"));
    // The column stacks its widgets downwards, so the chips need a widget of their own with a
    // horizontal layout to sit side by side.
    auto *chips = new QWidget;
    auto *row = new QHBoxLayout(chips);
    // The column already has margins; without this the chips would be indented further than the
    // bubbles.
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QueuedFollowUpChip(QStringLiteral("And the Q4 numbers"), [] {}));
    row->addWidget(new QueuedFollowUpChip(
        QStringLiteral(
            "Then compare every region against last year's plan and flag anything off by more than five percent"),
        [] {}));
    // Takes the spare width, so that the chips are not spread across the row.
    row->addStretch(1);
    column->add(chips);
    column->finish();
    return column;
}

// A picture to show: a sky, a sun and hills.
QByteArray samplePicture(int width = 640, int height = 420)
{
    // A new QImage has undefined pixels; the sky below covers the whole rectangle, so no separate
    // fill is needed.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(0x4a, 0x90, 0xd9));
    sky.setColorAt(1, QColor(0xf5, 0xc2, 0x7a));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0xff, 0xe0, 0x66));
    painter.setPen(Qt::NoPen);
    // Positions scale with the picture. At 640 by 420 the centre is at 460.8, 126 and the radius
    // is 42; both radii come from the height, so the sun stays round at any aspect ratio.
    painter.drawEllipse(QPointF(width * 0.72, height * 0.3), height * 0.1, height * 0.1);
    painter.setBrush(QColor(0x3b, 0x7d, 0x4f));
    // Starts at the lower left corner, runs along two curves to the right edge and then down.
    // Filling closes the path along the bottom.
    QPainterPath hills;
    hills.moveTo(0, height);
    hills.cubicTo(width * 0.25, height * 0.45, width * 0.5, height * 0.95, width * 0.75, height * 0.6);
    hills.cubicTo(width * 0.9, height * 0.45, width, height * 0.7, width, height * 0.7);
    hills.lineTo(width, height);
    painter.drawPath(hills);
    // Painting has to end before the image is encoded, so that all drawing has reached it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The two switches are independent: preview decides whether there are picture bytes to show at
// once, withRef whether the file has a stored copy. An image with a reference but no preview has
// to be downloaded first.
MessageAttachment file(const QString &name, bool isImage, std::optional<QByteArray> preview, bool withRef)
{
    MessageAttachment a;
    a.id = QUuid::createUuid();
    a.name = name;
    a.isImage = isImage;
    a.previewData = std::move(preview);
    if (withRef) {
        StackmereFileRef ref;
        // The name doubles as the key, which is enough here because the names on the page differ.
        ref.key = name;
        ref.filename = name;
        a.ref = ref;
    }
    return a;
}

// Downloads that never finish, so the placeholder stays on screen.
const ChatViewEnvironment &waitingEnvironment()
{
    static const ChatViewEnvironment e = [] {
        // Starts from a copy, so the clock, the date and the labels match the other pages and only
        // the download differs.
        ChatViewEnvironment env = environment();
        // The lambda captures nothing, so the coroutine does not depend on the lambda object after
        // it suspends; the token is a parameter and lives in the coroutine itself.
        env.downloadFile = [](StackmereFile, StackmereScope, CancelToken token) -> QCoro::Task<QString> {
            // Waits on the hand-moved clock, not on real time. The attachments page never advances
            // it, so leaving the window open does not finish the download.
            co_await galleryClock().sleep(1e9, token);
            co_return QString();
        };
        return env;
    }();
    return e;
}

QWidget *attachmentsPage()
{
    auto *column = new Column;
    column->caption(QStringLiteral("An image with its preview, and one still loading"));
    ChatMessage pictures = message(ChatAuthor::user, QStringLiteral("Here are the two charts"));
    pictures.attachments = {file(QStringLiteral("sunset.png"), true, samplePicture(), true),
                            file(QStringLiteral("chart.png"), true, std::nullopt, true)};
    // Built by hand because Column::bubble() passes neither a file scope nor the waiting
    // environment. add() and track() below do what bubble() would have done.
    auto *withImages = new MessageBubble(pictures, std::nullopt, 0, QStringLiteral("Atlas"),
                                         StackmereScope{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("r")},
                                         {}, &waitingEnvironment(), column);
    column->add(withImages);
    column->track(withImages);
    column->caption(QStringLiteral("Files: a stored PDF, a spreadsheet with no stored copy, a long name, no text"));
    // Empty text, so the bubble consists of attachments alone.
    ChatMessage files = message(ChatAuthor::user, QString());
    // The capital extension and the very long name are deliberate: they show how file types and
    // lengths are handled.
    files.attachments = {file(QStringLiteral("Q3 report.pdf"), false, std::nullopt, true),
                         file(QStringLiteral("regions.CSV"), false, std::nullopt, false),
                         file(QStringLiteral("a very long file name for the board meeting tomorrow morning.docx"),
                              false, std::nullopt, true)};
    column->bubble(files);
    column->finish();
    return column;
}

QWidget *symbolsPage()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    int i = 0;
    for (const QString &name : Symbols::names()) {
        auto *icon = new QLabel;
        // The colour is taken from the palette once, while the page is built, so main() must set
        // the dark palette first.
        icon->setPixmap(Symbols::pixmap(name, 28, page->palette().color(QPalette::WindowText), 1.0));
        auto *label = new QLabel(name);
        label->setFont(Theme::font(Theme::TextStyle::caption2));
        // Four symbols to a row, each using two grid columns for icon and name. Symbol 5, counting
        // from 0, goes to row 1 with its icon in column 2 and its name in column 3.
        grid->addWidget(icon, (i / 4) * 1, (i % 4) * 2);
        grid->addWidget(label, (i / 4) * 1, (i % 4) * 2 + 1);
        ++i;
    }
    return page;
}

// ----- The whole chat screen over a chat model filled by hand. Variants: long (a
// long transcript with an approval card), empty, streaming (steer row and a queued
// follow-up), reply, chips, tall (the field at its greatest height), clear (the
// confirmation), filealert.
QString sampleAnswer(int i)
{
    // The number goes into the heading, so that answers in a long transcript can be told apart
    // while scrolling.
    return QStringLiteral(
               "## Step %1: what I found\n\nThe ledger for **March** balances once the two late invoices are "
               "counted. Here is the reconciliation I ran, with the figures that matter:\n\n"
               "- Opening balance: `12,480.00`\n- Invoices received: 37 (two arrived after the cut-off)\n"
               "- Payments matched: 35 of 37\n\n```python\nfor invoice in ledger.invoices(month=3):\n"
               "    if invoice.received > cutoff:\n        late.append(invoice)\n"
               "total = sum(i.amount for i in late)\n```\n\nThe two late ones come to *1,920.00* together. "
               "I have not moved anything yet; say the word and I will post them to April instead.")
        .arg(i);
}

int screenPage(const QString &variant)
{
    // These objects are static because each keeps using the one before it, and the view uses them
    // throughout the event loop at the end. Their order matters: a later one is destroyed before
    // those it was given.
    static APIClient client(QUrl(QStringLiteral("http://127.0.0.1:9")), QSet<QString>{});
    static StackmereUploader uploader(&client);
    static StackmereStore files(&uploader, &client);
    AppState::Dependencies deps;
    deps.api = &client;
    deps.stackmere = &files;
    static AppState app(deps);
    // Binds the store to made-up account and customer ids, before the view model is requested.
    files.bind(QStringLiteral("acct"), QStringLiteral("cust"));
    ChatStore &store = app.chatStore();
    Role atlas;
    atlas.roleId = QStringLiteral("r1");
    atlas.name = QStringLiteral("Atlas");
    atlas.industry = QStringLiteral("Finance");
    atlas.function = QStringLiteral("Bookkeeping");
    auto vm = store.viewModel(atlas);

    QList<ChatMessage> messages;
    if (variant != QLatin1String("empty")) {
        // Each turn adds a question and an answer, so long gives 800 messages and the other filled
        // variants 12.
        const int count = variant == QLatin1String("long") ? 400 : 6;
        for (int i = 0; i < count; ++i) {
            // Every third question, starting with the first, is the one about reconciling; the
            // turns between ask for another check.
            messages.append(message(ChatAuthor::user, i % 3 ? QStringLiteral("Can you check the ledger again?")
                                                            : QStringLiteral("Reconcile March, please.")));
            ChatMessage answer = message(ChatAuthor::assistant, sampleAnswer(i + 1));
            ToolStep step;
            // The same id in every answer, so a step id is unique only within its own message.
            step.id = 1;
            step.tool = QStringLiteral("read_ledger");
            step.label = QStringLiteral("Read the March ledger");
            step.state = ToolStep::State::done;
            answer.toolSteps = {step};
            messages.append(answer);
        }
    }
    // Set for every variant, so empty gets an empty list here and the variants below add to a
    // transcript that is already in place.
    vm->setMessages(messages);
    if (variant == QLatin1String("long")) {
        PendingApproval approval;
        approval.id = QUuid::createUuid();
        approval.toolName = QStringLiteral("send_email");
        approval.detail = QStringLiteral("To: accounts@northwind.example\nSubject: March reconciliation\n"
                                         "Two late invoices (1,920.00) will move to April.");
        vm->setPendingApprovals({approval});
    }
    if (variant == QLatin1String("streaming")) {
        ChatMessage answer = message(ChatAuthor::assistant, QStringLiteral("Reading the ledger now. So far the "
                                                                           "opening balance matches"));
        // The flag marks this one message as unfinished; the turn itself is set to streaming
        // separately through ChatTurnStage below.
        answer.isStreaming = true;
        messages.append(answer);
        // The model was given the list before this answer was appended, so it has to be set again.
        vm->setMessages(messages);
        vm->setConversationId(QStringLiteral("conv-1"));
        ChatTurnStage(*vm).setRunId(QStringLiteral("run-1"));
        ChatTurnStage(*vm).setIsStreaming(true);
        ChatTurnStage(*vm).setQueuedFollowUp(QStringLiteral("Then draft the note to the auditors"));
        // Text in the field while a turn is running, next to a follow-up that is already queued.
        vm->setInput(QStringLiteral("Also check the April opening balance"));
    }
    // Quotes the last answer, at index 11 of 12. at() needs a message to exist, which holds
    // because only the empty variant has none.
    if (variant == QLatin1String("reply"))
        vm->setReplyingTo(messages.at(messages.size() - 1));
    // One attachment for each upload state: under way at 0.42, done with a preview, and failed
    // with an error. The two unfinished ones carry a job id, the finished one does not.
    if (variant == QLatin1String("chips")) {
        ChatViewModel::Attachment a;
        a.id = QUuid::createUuid();
        a.name = QStringLiteral("march-ledger.xlsx");
        a.state = ChatViewModel::Attachment::State::uploading(0.42);
        a.jobId = QStringLiteral("j1");
        ChatViewModel::Attachment b;
        b.id = QUuid::createUuid();
        b.name = QStringLiteral("receipt-scan.png");
        b.isImage = true;
        b.previewData = samplePicture(160, 120);
        b.state = ChatViewModel::Attachment::State::done();
        ChatViewModel::Attachment c;
        c.id = QUuid::createUuid();
        c.name = QStringLiteral("auditor-notes-final-version-2.pdf");
        c.state = ChatViewModel::Attachment::State::failed(StackmereError::transport(QStringLiteral("offline")));
        c.jobId = QStringLiteral("j3");
        vm->setAttachments({a, b, c});
        vm->setInput(QStringLiteral("Here are the files"));
    }
    if (variant == QLatin1String("tall")) {
        QStringList lines;
        for (int i = 1; i <= 12; ++i)
            lines.append(QStringLiteral("Line %1 of a long direction for the ledger").arg(i));
        // Twelve lines joined without a trailing newline, so the field gets no empty thirteenth
        // line.
        vm->setInput(lines.join(QLatin1Char('\n')));
    }

    auto *view = new ChatView(vm, app, &environment());
    view->setWindowTitle(QStringLiteral("Chat gallery: screen ") + variant);
    view->resize(1160, 760);
    view->show();
    // Waits until the window has been shown and laid out. With the view as context, Qt drops the
    // call if the view is destroyed first.
    if (variant == QLatin1String("clear"))
        QTimer::singleShot(300, view, [view] { view->setShowClearConfirm(true); });
    if (variant == QLatin1String("filealert")) {
        // Captures the model by value, because this function's local variable is not captured by
        // reference in a callback that runs later.
        QTimer::singleShot(300, view, [vm] {
            // In the model's order: the retry and the title before the error.
            vm->setFileErrorRetry([] {});
            vm->setFileErrorTitle(QStringLiteral("Couldn\u2019t open march-ledger.xlsx"));
            vm->setFileError(StackmereError::transport(QStringLiteral("The connection was lost.")));
        });
    }
    // Runs the event loop here, while the local variables are still in scope; main() only passes
    // on the result.
    return QApplication::exec();
}

// Kept by hand, so a new page or variant has to be added here as well as in main() or
// screenPage().
const char usage[] = R"(Usage: chat-gallery [PAGE] [--dark]
The chat's message views with sample data, one page at a time (the clock stands still).

Pages:
  bubbles             user and Tovrin bubbles (the default)
  markdown            what a reply's markdown shows, its wide table scrolled halfway
  streaming           a reply while it streams, and after
  steering            steering receipts in every state
  attachments         attached images and files in a bubble
  symbols             every symbol of the symbol registry
  viewer              the full-screen image viewer
  screen [VARIANT]    the whole chat screen: long (the default; 400 turns and an approval),
                      empty, streaming, reply, chips, tall, clear, filealert

Options:
  --dark              a dark palette
  -h, --help          this text
)";

}  // namespace

int main(int argc, char **argv)
{
    // Answered before the application object, so that no display is needed.
    for (int i = 1; i < argc; ++i) {
        // Checks every argument, so help also wins after a page name. It uses strcmp on the raw
        // arguments because nothing of Qt has been set up yet.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Taken from the application instead of argv, since QApplication removes the options it
    // handles itself; mid(1) drops the program name.
    const QStringList args = QApplication::arguments().mid(1);
    // Comes before any page is built, because captions and symbols read their colours during
    // construction.
    if (args.contains(QStringLiteral("--dark")))
        QApplication::setPalette(galleryDarkPalette());
    // A page name counts only as the first argument. With no arguments, or with --dark first, the
    // bubbles page opens.
    const QString page = args.isEmpty() || args.first().startsWith(QLatin1String("--")) ? QStringLiteral("bubbles")
                                                                                        : args.first();

    // Handled before the scroll area is made, because the chat screen has its own window and its
    // own run of the event loop.
    if (page == QLatin1String("screen"))
        return screenPage(args.size() > 1 ? args.at(1) : QStringLiteral("long"));

    if (page == QLatin1String("viewer")) {
        // The viewer has no gallery window behind it, so its close action ends the program.
        FullScreenImageView viewer(samplePicture(1200, 800), [] { QApplication::quit(); });
        viewer.setWindowTitle(QStringLiteral("Chat gallery: viewer"));
        viewer.resize(1000, 860);
        viewer.show();
        return app.exec();
    }

    // Declared after the application object, so it is destroyed first, as Qt requires of widgets.
    QScrollArea window;
    window.setWindowTitle(QStringLiteral("Chat gallery: ") + page);
    // Lets the page follow the width of the window. Without it a Column would not be resized along
    // with the window and its bubbles would keep their old width.
    window.setWidgetResizable(true);
    window.setFrameShape(QFrame::NoFrame);
    QWidget *content = nullptr;
    // An unknown name is not an error: it reaches the last branch and shows the bubbles page under
    // the name that was typed.
    if (page == QLatin1String("markdown"))
        content = markdownPage();
    else if (page == QLatin1String("streaming"))
        content = streamingPage();
    else if (page == QLatin1String("steering"))
        content = steeringPage();
    else if (page == QLatin1String("attachments"))
        content = attachmentsPage();
    else if (page == QLatin1String("symbols"))
        content = symbolsPage();
    else
        content = bubblesPage();
    // The scroll area takes ownership, so the page is deleted with the window. The page already
    // has its layout by now, which QScrollArea needs in order to show it.
    window.setWidget(content);
    window.resize(1000, 860);
    window.show();

    // The markdown page shows its wide table scrolled halfway.
    QTimer::singleShot(200, [&] {
        // Searches the whole widget tree below the page. Pages without a table give an empty list,
        // so the timer needs no check of the page name.
        for (MarkdownTable *table : content->findChildren<MarkdownTable *>()) {
            QScrollBar *bar = table->horizontalScrollBar();
            // The maximum is known only after layout, hence the delay: a range of 600 gives 300,
            // and a table that fits has a maximum of 0 and stays put.
            bar->setValue(bar->maximum() / 2);
        }
    });
    return app.exec();
}
