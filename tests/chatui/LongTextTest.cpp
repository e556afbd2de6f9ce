// Very long answers: the formatted view of a paragraph too long to lay out at once
// and the live text of a long answer, as the user sees, selects and clicks them.

#include "ChatScreenFixture.h"

#include "base/WorkerPools.h"
#include "chatui/FadingText.h"
#include "chatui/MessageBubble.h"
#include "chatui/StreamingText.h"
#include "ui/MarkdownCodeBlock.h"
#include "ui/MarkdownParagraph.h"
#include "ui/SelectableText.h"
#include "ui/MarkdownView.h"
#include "ui/SegmentedText.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

using namespace chatui_test;

namespace {

QString repeated(const QString &piece, int characters)
{
    QString text;
    while (text.size() < characters)
        text += piece;
    return text;
}

// Paints the widget band by band, as a scrolling list exposes it, until every piece
// of its text has been laid out at its width.
template<typename View>
void paintEverything(View *view, const std::function<bool()> &allLaidOut)
{
    for (int round = 0; round < 8 && !allLaidOut(); ++round) {
        for (int y = 0; y < view->height(); y += 1500) {
            QImage band(view->width(), 1500, QImage::Format_ARGB32_Premultiplied);
            band.fill(Qt::transparent);
            view->render(&band, QPoint(), QRegion(0, y, view->width(), 1500));
        }
        QCoreApplication::processEvents();
    }
}

// A pane holding a formatted view at the top, as tall as its content asks at its width.
struct Pane {
    QWidget widget;
    MarkdownView *view;

    explicit Pane(const QString &text, int width)
    {
        auto *layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new MarkdownView(text);
        layout->addWidget(view, 0, Qt::AlignTop);
        layout->addStretch(1);
        widget.resize(width, 200);
        widget.show();
        settle();
    }
    MarkdownParagraph *paragraph() const { return view->findChild<MarkdownParagraph *>(); }
    // Waits until the pane and the paragraph have the heights they ask for.
    bool fits()
    {
        return waitUntil(
            [&] {
                const int height = widget.heightForWidth(widget.width());
                if (widget.height() != height) {
                    widget.resize(widget.width(), height);
                    return false;
                }
                MarkdownParagraph *p = paragraph();
                return p && p->height() == p->heightForWidth(p->width());
            },
            std::chrono::seconds(10));
    }
};

void sendMouse(QWidget *widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Pixels that are not the image's background (its top-left pixel).
QImage inkOf(const QImage &image)
{
    QImage ink(image.size(), QImage::Format_Mono);
    ink.fill(0);
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAbs(qGray(image.pixel(x, y)) - qGray(background)) > 40)
                ink.setPixel(x, y, 1);
    return ink;
}

// The ink drawn inside `area` of the view when it paints that area alone.
int inkIn(QWidget *view, const QRect &area)
{
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    view->render(&image, QPoint(), QRegion(area), QWidget::DrawChildren);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qGray(image.pixel(x, y)) < 160;
    return count;
}

}  // namespace

TEST(LongParagraphTest, IsAsTallAsItsDrawnTextOnceEveryPieceIsDrawn)
{
    const QString word = QString(900, QLatin1Char('w'));
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        {"plain words", repeated(QStringLiteral("lorem ipsum dolor sit amet, consectetur "), 45000)},
        {"styles and links",
         repeated(QStringLiteral("**bold** then `code()` and [a link](https://example.com/x) and *more* "), 120000)},
        {"words with no break point", repeated(QStringLiteral("before ") + word + QStringLiteral(" after "), 45000)},
        {"right to left", repeated(QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd "), 45000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pane pane(c.text, 420);
        MarkdownParagraph *paragraph = pane.paragraph();
        ASSERT_TRUE(paragraph);
        ASSERT_GT(paragraph->shownText().size(), MarkdownParagraph::longerThan);
        for (const int width : {420, 137, 900}) {
            SCOPED_TRACE(width);
            pane.widget.resize(width, pane.widget.height());
            ASSERT_TRUE(pane.fits());
            paintEverything(paragraph, [&] { return paragraph->allLaidOut(); });
            ASSERT_TRUE(paragraph->allLaidOut());
            ASSERT_TRUE(pane.fits());
            // The last character is drawn on the last line, and no character runs
            // past the edge (a word longer than the line breaks where it must).
            const QRectF last = paragraph->characterRect(int(paragraph->shownText().size()) - 1);
            EXPECT_EQ(int(std::ceil(last.bottom())), paragraph->height());
            for (const int at : {0, 1000, 20000, int(paragraph->shownText().size()) - 2})
                EXPECT_LE(paragraph->characterRect(at).right(), paragraph->width() + 0.5) << at;
            // Each piece is drawn where it is measured: ink on the line of a letter in
            // the first piece, just after it, far into the text and at its end.
            for (int at : {10, SegmentedText::pieceLength + 10, 30000, int(paragraph->shownText().size()) - 8}) {
                while (!paragraph->shownText().at(at).isLetter())
                    ++at;
                const QRect line = paragraph->characterRect(at).toAlignedRect();
                EXPECT_GT(inkIn(paragraph, QRect(0, line.top(), paragraph->width(), line.height())), 20) << at;
            }
            if (width == 137) {
                EXPECT_GT(paragraph->height(), 1000 * paragraph->fontMetrics().height());
            }
        }
    }
}

TEST(LongParagraphTest, ASelectionAcrossPiecesCopiesExactlyWhatWasSelected)
{
    const QString text = repeated(QStringLiteral("select me across [lines](https://example.com/l) of text "), 100000);
    Pane pane(text, 360);
    MarkdownParagraph *paragraph = pane.paragraph();
    ASSERT_TRUE(paragraph);
    ASSERT_TRUE(pane.fits());
    const QString shown = paragraph->shownText();

    // From some characters before the end of the first piece to some after it.
    const int from = SegmentedText::pieceLength - 300;
    const int to = SegmentedText::pieceLength + 500;
    const QRectF start = paragraph->characterRect(from);
    const QRectF end = paragraph->characterRect(to);
    ASSERT_GT(end.top(), start.bottom());
    ASSERT_TRUE(pane.fits());
    const QPointF pressAt(start.left() + 0.5, start.center().y());
    const QPointF releaseAt(paragraph->characterRect(to).left() + 0.5, paragraph->characterRect(to).center().y());
    sendMouse(paragraph, QEvent::MouseButtonPress, pressAt, Qt::LeftButton);
    sendMouse(paragraph, QEvent::MouseMove, (pressAt + releaseAt) / 2, Qt::LeftButton);
    sendMouse(paragraph, QEvent::MouseMove, releaseAt, Qt::LeftButton);
    sendMouse(paragraph, QEvent::MouseButtonRelease, releaseAt, Qt::NoButton);
    EXPECT_EQ(paragraph->selectedText(), shown.mid(from, to - from));

    QApplication::clipboard()->clear();
    paragraph->setFocus();
    QTest::keyClick(paragraph, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), shown.mid(from, to - from));
    // Ctrl+A takes the whole paragraph, without its markup.
    QTest::keyClick(paragraph, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(paragraph, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), shown);
    EXPECT_FALSE(shown.contains(QStringLiteral("](")));
    // Read out as the label of a shorter paragraph is.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(paragraph)->text(QAccessible::Name), shown);
    EXPECT_EQ(paragraph->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST(LongParagraphTest, ALinkFarIntoTheParagraphIsUnderThePointerWhereItIsDrawnAndClicks)
{
    const QString text = repeated(QStringLiteral("plain words without links go on "), 45000)
                         + QStringLiteral(" see [the ledger](https://example.com/ledger) here ")
                         + repeated(QStringLiteral("more words "), 2000);
    Pane pane(text, 420);
    MarkdownParagraph *paragraph = pane.paragraph();
    ASSERT_TRUE(paragraph);
    QStringList clicked;
    pane.view->setLinkHandler([&clicked](const QUrl &url) {
        clicked.append(url.toString());
        return true;
    });
    // Drawn and resized first: the link is hit where it is drawn now.
    paintEverything(paragraph, [&] { return paragraph->allLaidOut(); });
    pane.widget.resize(380, pane.widget.height());
    ASSERT_TRUE(pane.fits());
    const int position = int(paragraph->shownText().indexOf(QStringLiteral("the ledger"))) + 3;
    const QRectF rect = paragraph->characterRect(position);
    ASSERT_TRUE(pane.fits());
    const QPointF onLink = paragraph->characterRect(position).center();
    ASSERT_LT(onLink.y(), paragraph->height());
    QStringList hovered;
    QObject::connect(paragraph, &MarkdownParagraph::linkHovered, paragraph,
                     [&hovered](const QString &link) { hovered.append(link); });
    sendMouse(paragraph, QEvent::MouseMove, onLink, Qt::NoButton);
    EXPECT_EQ(hovered.value(hovered.size() - 1), QStringLiteral("https://example.com/ledger"));
    EXPECT_EQ(paragraph->cursor().shape(), Qt::PointingHandCursor);
    sendMouse(paragraph, QEvent::MouseButtonPress, onLink, Qt::LeftButton);
    sendMouse(paragraph, QEvent::MouseButtonRelease, onLink, Qt::NoButton);
    EXPECT_EQ(clicked, QStringList{QStringLiteral("https://example.com/ledger")});
    // With the keyboard in the text, Tab reaches the link and Return opens it.
    clicked.clear();
    paragraph->setFocus();
    QTest::keyClick(paragraph, Qt::Key_Tab);
    EXPECT_TRUE(paragraph->hasFocus());
    EXPECT_EQ(paragraph->selectedText(), QStringLiteral("the ledger"));
    QTest::keyClick(paragraph, Qt::Key_Return);
    EXPECT_EQ(clicked, QStringList{QStringLiteral("https://example.com/ledger")});
    clicked.clear();
    // Plain words beside it are no link.
    const QPointF beside = paragraph->characterRect(position - 20).center();
    sendMouse(paragraph, QEvent::MouseButtonPress, beside, Qt::LeftButton);
    sendMouse(paragraph, QEvent::MouseButtonRelease, beside, Qt::NoButton);
    EXPECT_TRUE(clicked.isEmpty());
    Q_UNUSED(rect);
}

namespace {

// Records the rectangles of the paint events a widget gets.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget *widget) { widget->installEventFilter(this); }
    QList<QRect> rects;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            rects.append(static_cast<QPaintEvent *>(event)->rect());
        return false;
    }
};

int inkCount(const QImage &image)
{
    const QImage ink = inkOf(image);
    int count = 0;
    for (int y = 0; y < ink.height(); ++y)
        for (int x = 0; x < ink.width(); ++x)
            count += ink.pixelIndex(x, y);
    return count;
}

}  // namespace

TEST(LongLiveTextTest, ALongAnswerArrivingAtOnceFadesInWhereItIsSeen)
{
    // The whole answer in one piece: the head, drawn in pieces, fades in with it.
    ManualViewClock clock;
    QWidget window;
    window.resize(400, 300);
    auto *live = new FadingText(QString(), &clock, &window);
    live->resize(400, 300);
    window.show();
    settle();
    PaintRecorder paints(live);
    const QString answer = repeated(QStringLiteral("every ledger of the quarter is balanced and filed "), 30000);
    live->setText(answer);
    ASSERT_GT(live->headLength(), 0);
    // The repaint the new text asked for.
    ASSERT_TRUE(waitUntil([&] { return !paints.rects.isEmpty(); }));
    const QRect top(0, 0, 400, 100);
    EXPECT_EQ(inkCount(live->grab(top).toImage()), 0) << "nothing shows as it arrives";
    // Frames while it fades draw the part in view again (the tail, far below, is
    // not in view), and at last it shows whole.
    paints.rects.clear();
    clock.advance(0.15);
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(paints.rects.cbegin(), paints.rects.cend(),
                           [&](const QRect &r) { return r.intersects(top); });
    }));
    const int midway = inkCount(live->grab(top).toImage());
    EXPECT_GT(midway, 0);
    clock.advance(1.0);
    paints.rects.clear();
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(paints.rects.cbegin(), paints.rects.cend(),
                           [&](const QRect &r) { return r.intersects(top); });
    }));
    EXPECT_GT(inkCount(live->grab(top).toImage()), midway);
}

namespace {

class LongAnswerTest : public ChatScreenFixture {
public:
    static QByteArray data(const QJsonObject &o)
    {
        return "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n\n";
    }
};

}  // namespace

TEST_F(LongAnswerTest, TheLiveTextOfALongAnswerShowsItsTailAsTheSameTextShownAlone)
{
    screen(QSize(900, 700));
    vm->setInput(QStringLiteral("Write it all out"));
    view->submitComposer();
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    // A long paragraph, then a short one, in chunks.
    QString answer = repeated(QStringLiteral("the quarter closed with every ledger balanced and filed "), 20000)
                     + QStringLiteral("\nThe last paragraph ends here.");
    for (int at = 0; at < answer.size(); at += 2000)
        stream->write(data({{"chunk", answer.mid(at, 2000)}}));
    ASSERT_TRUE(waitUntil([&] { return vm->messages().constLast().text == answer; }, std::chrono::seconds(20)));
    MessageBubble *bubble = view->messageList()->bubble(vm->messages().constLast().id);
    ASSERT_TRUE(bubble);
    auto *streaming = bubble->findChild<StreamingText *>();
    ASSERT_TRUE(streaming);
    FadingText *live = streaming->liveView();
    ASSERT_TRUE(live);
    // Quiet time settles the fade.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1.0);
        return live->state().shown == answer && live->state().pieces.isEmpty();
    }));
    const int head = live->headLength();
    EXPECT_GT(head, 0);
    EXPECT_LT(answer.size() - head, FadingText::longText);
    EXPECT_TRUE(answer.mid(head).startsWith(QStringLiteral("The last paragraph")));

    // The tail drawn at the bottom of the live view is the tail's text drawn alone.
    FadingText alone(answer.mid(head), &clock);
    alone.setFont(live->font());
    alone.setPalette(live->palette());
    alone.resize(live->width(), alone.heightForWidth(live->width()));
    alone.show();
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1.0);
        return alone.state().pieces.isEmpty();
    }));
    ASSERT_TRUE(waitUntil([&] { return live->height() == live->heightForWidth(live->width()); }));
    const QImage tail = live->grab(QRect(0, live->height() - alone.height(), live->width(), alone.height())).toImage();
    const QImage expected = alone.grab().toImage();
    ASSERT_EQ(tail.size(), expected.size());
    EXPECT_EQ(inkOf(tail), inkOf(expected));
    // Above it, the head's text is drawn too, piece after piece.
    const int lineHeight = live->fontMetrics().height();
    for (int y = 0; y + lineHeight < live->height() - alone.height(); y += 997)
        EXPECT_GT(inkIn(live, QRect(0, y, live->width(), 2 * lineHeight)), 20) << y;
    const QImage top = inkOf(live->grab(QRect(0, 0, live->width(), 60)).toImage());
    int inked = 0;
    for (int y = 0; y < top.height(); ++y)
        for (int x = 0; x < top.width(); ++x)
            inked += top.pixelIndex(x, y);
    EXPECT_GT(inked, 100) << "the head is drawn";

    stream->finish();
    ASSERT_TRUE(waitUntil([&] { return !vm->isStreaming() && !vm->hasRunningTurn(); }));
}

// Reading up through a very long answer: pieces of its paragraph above the view count
// with an estimate until drawn, and one drawn across the top of the view must not move
// the text below it. Each wheel step moves what is on screen by the step, no more.
TEST_F(LongAnswerTest, ScrollingUpThroughALongParagraphMovesTheTextByTheWheelStepAlone)
{
    // Words that never repeat, so that text moved by a line never looks the same.
    QString answer;
    for (int word = 0; answer.size() < 200000; ++word)
        answer += QStringLiteral("w%1%2 ").arg(word).arg(QString(word % 7, QLatin1Char('x')));
    QList<ChatMessage> messages = transcript(2);
    messages.append(textMessage(QStringLiteral("long"), ChatAuthor::assistant, answer));
    messages.append(transcript(1, 3));
    vm->setMessages(messages);
    screen(QSize(900, 700));
    ChatMessageList *list = view->messageList();
    QScrollBar *bar = list->verticalScrollBar();
    QWidget *viewport = list->viewport();

    // What the viewport shows once the paints it causes have been laid out: the same
    // picture over three turns in a row (a busy machine may leave a layout for later).
    const auto shown = [&] {
        QImage image = viewport->grab().toImage();
        for (int round = 0, same = 0; round < 60 && same < 3; ++round) {
            settle();
            const QImage again = viewport->grab().toImage();
            same = again == image ? same + 1 : 0;
            image = again;
        }
        return image;
    };

    const QRect row = list->messageRowRect(QStringLiteral("long"));
    ASSERT_GT(row.height(), 20 * viewport->height());
    bar->setValue(row.top() + row.height() / 2);
    auto *paragraph = list->bubble(QStringLiteral("long"))->findChild<MarkdownParagraph *>();
    ASSERT_TRUE(paragraph);
    ASSERT_FALSE(paragraph->allLaidOut()) << "the pieces above the view count with an estimate";
    QImage before = shown();

    const int step = bar->singleStep() * QApplication::wheelScrollLines();
    ASSERT_LT(step, viewport->height() / 3);
    const QRect band(0, viewport->height() / 3, viewport->width(), viewport->height() / 3);
    for (int wheel = 0; wheel < 24; ++wheel) {
        SCOPED_TRACE(testing::Message() << "wheel step " << wheel);
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        const QImage after = shown();
        // The band of the view, one step lower, shows what the band showed.
        ASSERT_EQ(after.copy(band.translated(0, step)), before.copy(band));
        before = after;
    }
}

namespace {

// A long report of rich markdown, about `length` characters in whole sections, each
// numbered so that no two stretches of it look the same.
QString richReport(int length)
{
    QString text;
    for (int i = 1; text.size() < length; ++i) {
        text += QStringLiteral(
                    "## %1. Account %1\n\nThe **reconciliation** of account %1 found *three* differences; the "
                    "largest is `INV-%1-42`, booked twice (see [the ledger](https://ledger.example.com/%1)).\n\n"
                    "- Opening balance of account %1 carried over\n- Duplicate %1 to be reversed\n\n"
                    "1. Reverse the duplicate %1\n2. Tell the auditors about %1\n\n"
                    "| Entry | Amount |\n|---|---:|\n| INV-%1-42 | 1,920.00 |\n| FEE-%1-7 | 12.50 |\n\n"
                    "```python\nfor entry in ledger.entries(account=%1):\n    print(entry)\n```\n\n---\n\n")
                    .arg(i);
    }
    return text;
}

MarkdownView *formattedViewOf(MessageBubble *bubble)
{
    auto *streaming = bubble ? bubble->findChild<StreamingText *>() : nullptr;
    return streaming ? qobject_cast<MarkdownView *>(streaming->finalView()) : nullptr;
}

}  // namespace

// A long formatted answer has views only for the blocks near what shows; reading
// through it, every block gets its view where it is drawn and those far away go.
TEST(WindowedAnswerTest, ScrollingThroughALongAnswerMakesEveryBlockAsItComesNearAndDropsFarOnes)
{
    const QString text = richReport(60000);
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *view = new MarkdownView(text);
    area.setWidget(view);
    area.resize(700, 500);
    area.show();
    settle();
    ASSERT_TRUE(view->windowed());
    const int blocks = int(view->blocks().size());
    ASSERT_GT(blocks, 500);
    QScrollBar *bar = area.verticalScrollBar();
    // What is on screen has its views; what is far from it has none.
    const auto shownHaveViews = [&] {
        if (view->height() != view->heightForWidth(view->width()))
            return false;
        const QRect shown(0, bar->value(), view->width(), area.viewport()->height());
        for (int i = 0; i < blocks; ++i) {
            const QRect rect = view->blockRect(i);
            if (rect.intersects(shown)
                && !(view->blockView(i) && view->blockView(i)->isVisible() && view->blockView(i)->geometry() == rect))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(shownHaveViews));
    EXPECT_LT(view->blockViewCount(), blocks / 5);
    EXPECT_EQ(view->blockView(blocks - 1), nullptr);

    QSet<int> seen;
    int largest = 0;
    for (int round = 0; round < 400; ++round) {
        ASSERT_TRUE(waitUntil(shownHaveViews)) << bar->value();
        for (int i = 0; i < blocks; ++i) {
            QWidget *block = view->blockView(i);
            if (!block || seen.contains(i))
                continue;
            seen.insert(i);
            // Each view shows its own block's text.
            if (auto *label = block->findChild<SelectableText *>(QStringLiteral("mdText"))) {
                ASSERT_EQ(label->shownText(), Inline::plainText(MarkdownView::inlineText(view->blocks().at(i).text)))
                    << i;
            }
        }
        largest = std::max(largest, view->blockViewCount());
        // The end moves while blocks ahead are measured.
        if (bar->value() >= bar->maximum() && seen.contains(blocks - 1))
            break;
        bar->setValue(bar->value() + area.viewport()->height());
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(seen.size(), blocks) << "every block was drawn on the way";
    EXPECT_LT(largest, blocks / 5) << "views far behind were dropped";
    // At the end, the last block's text is what the view shows there.
    auto *last = view->blockView(blocks - 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->objectName(), QStringLiteral("mdDivider"));
    auto *code = qobject_cast<MarkdownCodeBlock *>(view->blockView(blocks - 2));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->findChild<SelectableText *>(QStringLiteral("mdCodeText"))->shownText(),
              std::get<MDBlock::Code>(view->blocks().at(blocks - 2).kind).code);
    // The view is as tall as its blocks.
    EXPECT_TRUE(waitUntil([&] { return view->height() == view->blockRect(blocks - 1).bottom() + 1; }));
}

// The end of a long answer: the formatted view takes over with views only near what
// shows, and copying and the screen reader still have the whole answer.
TEST_F(LongAnswerTest, ALongAnswerHandedToTheFormattedViewBuildsWhatShowsAndKeepsTheWholeText)
{
    screen(QSize(900, 700));
    vm->setInput(QStringLiteral("Write the report"));
    view->submitComposer();
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    const QString answer = richReport(57000);
    for (int at = 0; at < answer.size(); at += 3000)
        stream->write(data({{"chunk", answer.mid(at, 3000)}}));
    ASSERT_TRUE(waitUntil([&] { return vm->messages().constLast().text == answer; }, std::chrono::seconds(20)));
    stream->write(data({{"done", true}}));
    stream->finish();
    ASSERT_TRUE(waitUntil([&] { return !vm->isStreaming() && !vm->hasRunningTurn(); }));
    const QString id = vm->messages().constLast().id;
    MessageBubble *bubble = view->messageList()->bubble(id);
    ASSERT_TRUE(bubble);
    auto *streaming = bubble->findChild<StreamingText *>();
    ASSERT_TRUE(streaming);
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1.0);
        return !streaming->showsLive() && streaming->finalView()->isVisible();
    }));
    MarkdownView *formatted = formattedViewOf(bubble);
    ASSERT_TRUE(formatted);
    ASSERT_TRUE(formatted->windowed());
    const int blocks = int(formatted->blocks().size());
    // The list follows the answer to its end: its last blocks show, formatted.
    ASSERT_TRUE(waitUntil([&] {
        QWidget *last = formatted->blockView(blocks - 1);
        QWidget *code = formatted->blockView(blocks - 2);
        return last && code && last->isVisible() && !code->visibleRegion().isEmpty();
    }));
    EXPECT_LT(formatted->blockViewCount(), blocks / 5);
    EXPECT_EQ(formatted->blockView(0), nullptr);

    // The screen reader has the whole answer at every moment: as it streamed until
    // its spoken form is read out, then that.
    const QString spoken = MarkdownView::spokenText(answer);
    ASSERT_TRUE(waitUntil([&] {
        const QString heard = bubble->accessibleDescription();
        EXPECT_TRUE(heard == answer || heard == spoken);
        return heard == spoken;
    }));
    QApplication::clipboard()->clear();
    bubble->copyText();
    EXPECT_EQ(QApplication::clipboard()->text(), answer);
}

// The end of a long answer is made ready while the live text still shows it: parsed
// off the main thread and the views at its end made; then the swap shows the end.
TEST_F(LongAnswerTest, ALongAnswerGetsReadyBehindTheLiveTextAndTheSwapShowsItsEnd)
{
    screen(QSize(900, 700));
    vm->setInput(QStringLiteral("Write the report"));
    view->submitComposer();
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    const QString answer = richReport(120000);
    for (int at = 0; at < answer.size(); at += 4000)
        stream->write(data({{"chunk", answer.mid(at, 4000)}}));
    ASSERT_TRUE(waitUntil([&] { return vm->messages().constLast().text == answer; }, std::chrono::seconds(20)));
    stream->write(data({{"done", true}}));
    stream->finish();
    ASSERT_TRUE(waitUntil([&] { return !vm->isStreaming() && !vm->hasRunningTurn(); }));
    MessageBubble *bubble = view->messageList()->bubble(vm->messages().constLast().id);
    ASSERT_TRUE(bubble);
    auto *streaming = bubble->findChild<StreamingText *>();
    MarkdownView *formatted = formattedViewOf(bubble);
    ASSERT_TRUE(streaming && formatted);

    // The clock holds the hand-off: the live text shows while the formatted view gets ready.
    ASSERT_TRUE(waitUntil([&] { return formatted->text() == answer && !formatted->isPreparing(); }));
    EXPECT_TRUE(streaming->showsLive());
    EXPECT_FALSE(formatted->isVisible());
    ASSERT_TRUE(formatted->windowed());
    const QList<MDBlock> parsed = MarkdownView::parseBlocks(answer);
    const int blocks = int(formatted->blocks().size());
    ASSERT_EQ(blocks, parsed.size());
    for (int i = 0; i < blocks; ++i)
        ASSERT_TRUE(formatted->blocks().at(i).sameContent(parsed.at(i))) << i;
    ASSERT_TRUE(formatted->blockView(blocks - 1) && formatted->blockView(blocks - 2)) << "its end is made";
    EXPECT_EQ(formatted->blockView(0), nullptr);
    EXPECT_LT(formatted->blockViewCount(), blocks / 5);

    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1.0);
        return !streaming->showsLive() && formatted->isVisible();
    }));
    // The list follows the answer to its end, where its last blocks show, formatted.
    // (Those are the views made behind the live text, unless a layout on the way
    // showed another part of the answer for a moment.)
    ASSERT_TRUE(waitUntil([&] {
        QWidget *lastShown = formatted->blockView(blocks - 1);
        QWidget *codeShown = formatted->blockView(blocks - 2);
        return lastShown && codeShown && lastShown->isVisible() && !codeShown->visibleRegion().isEmpty();
    }));
    auto *codeShown = static_cast<MarkdownCodeBlock *>(formatted->blockView(blocks - 2));
    EXPECT_EQ(codeShown->findChild<SelectableText *>()->shownText(),
              std::get<MDBlock::Code>(parsed.at(blocks - 2).kind).code);
}

// A font change while a text is being prepared: the text is prepared in the new font
// and whoever waits for it still hears that it is ready.
TEST(WindowedAnswerTest, ATextBeingPreparedIsReadyInTheNewFontAfterAFontChange)
{
    const QString text = richReport(40000);
    for (const bool whileParsing : {true, false}) {
        SCOPED_TRACE(whileParsing ? "while it is parsed" : "while its end is made");
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        auto *view = new MarkdownView;
        layout->addWidget(view);
        column.resize(600, 400);
        column.show();
        view->hide();
        QSignalSpy prepared(view, &MarkdownView::prepared);
        EXPECT_FALSE(view->prepareText(text, 600));
        if (!whileParsing) {
            ASSERT_TRUE(waitUntil([&] { return view->text() == text; }));
        }
        QFont larger = view->font();
        larger.setPointSizeF(larger.pointSizeF() * 1.5);
        view->setFont(larger);
        ASSERT_TRUE(waitUntil([&] { return !prepared.isEmpty() && !view->isPreparing(); }));
        EXPECT_EQ(view->text(), text);
        EXPECT_TRUE(view->prepareText(text, 600));
        // The last list item's text, made at the end, in the view's new font.
        SelectableText *label = nullptr;
        for (int i = int(view->blocks().size()) - 1; i >= 0 && !label; --i)
            if (view->blockView(i) && std::holds_alternative<MDBlock::Numbered>(view->blocks().at(i).kind))
                label = view->blockView(i)->findChild<SelectableText *>(QStringLiteral("mdText"));
        ASSERT_TRUE(label) << "the end is made";
        EXPECT_EQ(label->font().pointSizeF(), larger.pointSizeF());
    }
}

// A hidden view given a text to prepare and then another: whatever the worker thread
// still returns, the view ends with the text it was given last.
TEST(WindowedAnswerTest, ATextPreparedThenReplacedEndsWithTheLastTextGiven)
{
    const QString first = richReport(40000);
    const QString second = richReport(20000) + QStringLiteral("\n\nThe end of the second text.");
    const QString third = richReport(30000) + QStringLiteral("\n\nThe end of the third text.");
    const struct {
        const char *name;
        std::function<void(MarkdownView &)> replace;
        QString expected;
    } cases[] = {
        {"set at once", [&](MarkdownView &view) { view.setText(second); }, second},
        {"prepared again", [&](MarkdownView &view) { view.prepareText(third, 600); }, third},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        auto *view = new MarkdownView;
        layout->addWidget(view);
        column.resize(600, 400);
        column.show();
        view->hide();
        EXPECT_FALSE(view->prepareText(first, 600));
        EXPECT_TRUE(view->isPreparing());
        EXPECT_EQ(view->text(), QString()) << "the old text stays until the new one is parsed";
        c.replace(*view);
        ASSERT_TRUE(waitUntil([&] { return !view->isPreparing(); }));
        // Every parse has come back by now.
        WorkerPools::decode().waitForDone();
        settle();
        EXPECT_EQ(view->text(), c.expected);
        const QList<MDBlock> parsed = MarkdownView::parseBlocks(c.expected);
        ASSERT_EQ(view->blocks().size(), parsed.size());
        EXPECT_TRUE(view->blocks().constLast().sameContent(parsed.constLast()));
        EXPECT_TRUE(view->prepareText(c.expected, 600)) << "ready";
    }
}

// Reading up through a long formatted answer: blocks above the view are made with a
// height other than their estimate, and that must not move what is on screen.
TEST_F(LongAnswerTest, ScrollingUpThroughALongFormattedAnswerMovesTheTextByTheWheelStepAlone)
{
    const QString answer = richReport(200000);
    QList<ChatMessage> messages = transcript(2);
    messages.append(textMessage(QStringLiteral("long"), ChatAuthor::assistant, answer));
    messages.append(transcript(1, 3));
    vm->setMessages(messages);
    screen(QSize(900, 700));
    ChatMessageList *list = view->messageList();
    QScrollBar *bar = list->verticalScrollBar();
    QWidget *viewport = list->viewport();
    MarkdownView *formatted = nullptr;
    // What shows once the blocks near it are made and measured.
    const auto shown = [&] {
        waitUntil([&] { return !formatted->isFilling(); });
        QImage image = viewport->grab().toImage();
        for (int round = 0, same = 0; round < 60 && same < 3; ++round) {
            settle();
            const QImage again = viewport->grab().toImage();
            same = again == image ? same + 1 : 0;
            image = again;
        }
        return image;
    };

    const QRect row = list->messageRowRect(QStringLiteral("long"));
    ASSERT_GT(row.height(), 20 * viewport->height());
    bar->setValue(row.top() + row.height() / 2);
    formatted = formattedViewOf(list->bubble(QStringLiteral("long")));
    ASSERT_TRUE(formatted);
    ASSERT_TRUE(formatted->windowed());
    QImage before = shown();
    EXPECT_LT(formatted->blockViewCount(), int(formatted->blocks().size()) / 10);

    const int step = bar->singleStep() * QApplication::wheelScrollLines();
    ASSERT_LT(step, viewport->height() / 3);
    const QRect band(0, viewport->height() / 3, viewport->width(), viewport->height() / 3);
    // Far enough up that blocks never made before come near.
    for (int wheel = 0; wheel < 40; ++wheel) {
        SCOPED_TRACE(testing::Message() << "wheel step " << wheel);
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        const QImage after = shown();
        ASSERT_EQ(after.copy(band.translated(0, step)), before.copy(band));
        before = after;
    }
}
