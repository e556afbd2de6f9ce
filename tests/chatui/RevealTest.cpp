// The streaming-text reveal: the fade's arithmetic, the fade model on a hand-moved
// clock, the live view's timeline and the hand-off to the formatted view.

#include "ChatUiTestSupport.h"

#include "chatui/FadingText.h"
#include "ui/MarkdownView.h"
#include "chatui/StreamingFade.h"
#include "chatui/StreamingText.h"
#include "ui/ViewClock.h"

#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

using Arrival = StreamingFade::Arrival;

namespace {

constexpr double kEpsilon = 1e-9;

QString repeated(int count)
{
    return QString(count, QLatin1Char('x'));
}

// settled + pieces = shown, the model's invariant.
void expectConsistent(const FadingText::State &state)
{
    QString joined = state.settled;
    for (const FadingText::Piece &piece : state.pieces)
        joined += piece.text;
    EXPECT_EQ(joined, state.shown);
}

}  // namespace

TEST(StreamingFadeTest, SpreadGrowsTwelveMillisecondsPerCharacterUpToAThirdOfASecond)
{
    const struct {
        int characters;
        double spread;
    } cases[] = {{0, 0.0},   {1, 0.012}, {10, 0.12}, {24, 0.288}, {25, 0.3},
                 {100, 0.3}, {400, 0.3}, {401, 0.0}, {5000, 0.0}};
    for (const auto &c : cases)
        EXPECT_NEAR(StreamingFade::spread(c.characters), c.spread, kEpsilon) << c.characters;
}

TEST(StreamingFadeTest, CurveEasesOutOverAThirdOfASecond)
{
    const struct {
        double x;
        double opacity;
    } cases[] = {{-1.0, 0.0}, {0.0, 0.0}, {0.035, 1 - 0.9 * 0.9 * 0.9}, {0.175, 0.875}, {0.35, 1.0}, {2.0, 1.0}};
    for (const auto &c : cases)
        EXPECT_NEAR(StreamingFade::curve(c.x), c.opacity, kEpsilon) << c.x;
    // Rising all the way.
    for (double x = 0.01; x < 0.35; x += 0.01)
        EXPECT_LT(StreamingFade::curve(x), StreamingFade::curve(x + 0.01));
}

TEST(StreamingFadeTest, RendererStaggersTheGlyphsOfAPieceAcrossRunsAndLines)
{
    const Arrival ten{100.0, 0.12};
    const Arrival whole{100.05, 0.0};
    const Arrival single{100.2, 0.012};
    QList<std::optional<Arrival>> glyphs;
    glyphs.append(std::nullopt);  // settled
    for (int i = 0; i < 10; ++i)
        glyphs.append(ten);
    glyphs.append(single);
    for (int i = 0; i < 3; ++i)
        glyphs.append(whole);

    const struct {
        double now;
        QList<double> expected;
    } frames[] = {
        // At arrival: only settled text shows.
        {100.0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // The last of ten glyphs starts 0.108 s after the first.
        {100.108,
         {1, StreamingFade::curve(0.108), StreamingFade::curve(0.096), StreamingFade::curve(0.084),
          StreamingFade::curve(0.072), StreamingFade::curve(0.060), StreamingFade::curve(0.048),
          StreamingFade::curve(0.036), StreamingFade::curve(0.024), StreamingFade::curve(0.012), 0, 0,
          StreamingFade::curve(0.058), StreamingFade::curve(0.058), StreamingFade::curve(0.058)}},
        // A piece of one glyph starts at its arrival; a whole-run piece fades as one.
        {100.3,
         {1, StreamingFade::curve(0.3), StreamingFade::curve(0.288), StreamingFade::curve(0.276),
          StreamingFade::curve(0.264), StreamingFade::curve(0.252), StreamingFade::curve(0.24),
          StreamingFade::curve(0.228), StreamingFade::curve(0.216), StreamingFade::curve(0.204),
          StreamingFade::curve(0.192), StreamingFade::curve(0.1), StreamingFade::curve(0.25),
          StreamingFade::curve(0.25), StreamingFade::curve(0.25)}},
        {101.0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto &frame : frames) {
        SCOPED_TRACE(frame.now);
        const QList<double> opacity = StreamingFade::Renderer{frame.now}.opacities(glyphs);
        ASSERT_EQ(opacity.size(), frame.expected.size());
        for (int i = 0; i < opacity.size(); ++i)
            EXPECT_NEAR(opacity.at(i), frame.expected.at(i), 1e-6) << "glyph " << i;
    }
}

TEST(FadingTextStateTest, IngestAddsPiecesSettlesFinishedOnesAndShowsReplacementsAtOnce)
{
    using State = FadingText::State;
    // A new live period: the whole text as one piece, or nothing for no text.
    EXPECT_TRUE(State::initial(QString(), 5).pieces.isEmpty());
    const State first = State::initial(QStringLiteral("Hello"), 5);
    ASSERT_EQ(first.pieces.size(), 1);
    EXPECT_EQ(first.pieces.at(0).fade, (Arrival{5, 0.06}));
    EXPECT_EQ(first.settled, QString());

    State state = State::initial(QString(), 10);
    const struct {
        const char *step;
        double now;
        QString text;
        QString settled;
        QList<FadingText::Piece> pieces;
    } steps[] = {
        {"ten characters fade 12 ms apart", 10.0, repeated(10), {}, {{repeated(10), {10.0, 0.12}}}},
        {"a second chunk while the first fades",
         10.2,
         repeated(10) + QStringLiteral("yy"),
         {},
         {{repeated(10), {10.0, 0.12}}, {QStringLiteral("yy"), {10.2, 0.024}}}},
        {"the first has finished at 0.12 + 0.35 s",
         10.47,
         repeated(10) + QStringLiteral("yyz"),
         repeated(10),
         {{QStringLiteral("yy"), {10.2, 0.024}}, {QStringLiteral("z"), {10.47, 0.012}}}},
        {"a long chunk spreads over 0.3 s",
         10.5,
         repeated(10) + QStringLiteral("yyz") + repeated(30),
         repeated(10),
         {{QStringLiteral("yy"), {10.2, 0.024}}, {QStringLiteral("z"), {10.47, 0.012}}, {repeated(30), {10.5, 0.3}}}},
        {"settling stops at the first unfinished piece",
         10.834,
         repeated(10) + QStringLiteral("yyz") + repeated(30) + QStringLiteral("!"),
         repeated(10) + QStringLiteral("yyz"),
         {{repeated(30), {10.5, 0.3}}, {QStringLiteral("!"), {10.834, 0.012}}}},
        {"a chunk above 400 characters fades as one block",
         11.0,
         repeated(10) + QStringLiteral("yyz") + repeated(30) + QStringLiteral("!") + repeated(401),
         repeated(10) + QStringLiteral("yyz"),
         {{repeated(30), {10.5, 0.3}}, {QStringLiteral("!"), {10.834, 0.012}}, {repeated(401), {11.0, 0.0}}}},
        {"a replaced text shows at once", 11.1, QStringLiteral("Different"), QStringLiteral("Different"), {}},
        {"a shorter text shows at once", 11.2, QStringLiteral("Diff"), QStringLiteral("Diff"), {}},
        {"the same text adds nothing", 11.3, QStringLiteral("Diff"), QStringLiteral("Diff"), {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        state.ingest(step.text, step.now);
        EXPECT_EQ(state.shown, step.text);
        EXPECT_EQ(state.settled, step.settled);
        ASSERT_EQ(state.pieces.size(), step.pieces.size());
        for (int i = 0; i < state.pieces.size(); ++i) {
            EXPECT_EQ(state.pieces.at(i).text, step.pieces.at(i).text);
            EXPECT_NEAR(state.pieces.at(i).fade.start, step.pieces.at(i).fade.start, kEpsilon);
            EXPECT_NEAR(state.pieces.at(i).fade.spread, step.pieces.at(i).fade.spread, kEpsilon);
        }
        expectConsistent(state);
    }
}

TEST(FadingTextStateTest, ACombiningMarkThatJoinsTheLastCharacterShowsEverythingSettled)
{
    FadingText::State state = FadingText::State::initial(QStringLiteral("cafe"), 1);
    state.ingest(QStringLiteral("cafe\u0301"), 1.1);  // "café" with a combining accent
    EXPECT_EQ(state.settled, QStringLiteral("cafe\u0301"));
    EXPECT_TRUE(state.pieces.isEmpty());

    // A new character after it fades in as usual.
    state.ingest(QStringLiteral("cafe\u0301s"), 1.2);
    ASSERT_EQ(state.pieces.size(), 1);
    EXPECT_EQ(state.pieces.at(0).text, QStringLiteral("s"));

    // An emoji's skin-tone modifier joins it the same way.
    FadingText::State emoji = FadingText::State::initial(QStringLiteral("ok \U0001F44D"), 1);
    emoji.ingest(QStringLiteral("ok \U0001F44D\U0001F3FD"), 1.1);
    EXPECT_TRUE(emoji.pieces.isEmpty());
    EXPECT_EQ(emoji.settled, emoji.shown);

    // In a later paragraph, and after a line feed (which nothing joins).
    const struct {
        QString shown;
        QString grown;
        bool joins;
    } cases[] = {
        {QStringLiteral("first\nsecond cafe"), QStringLiteral("first\nsecond cafe\u0301"), true},
        {QStringLiteral("a\nb\nflag \U0001F1EB"), QStringLiteral("a\nb\nflag \U0001F1EB\U0001F1F7"), true},
        {QStringLiteral("first\n"), QStringLiteral("first\n\u0301x"), false},
        {QStringLiteral("first\nsecond"), QStringLiteral("first\nsecond more"), false},
    };
    for (const auto &c : cases) {
        FadingText::State grown = FadingText::State::initial(c.shown, 1);
        grown.settleAll();
        grown.ingest(c.grown, 1.1);
        EXPECT_EQ(grown.pieces.isEmpty(), c.joins) << qPrintable(c.grown);
        expectConsistent(grown);
    }

    state.settleAll();
    EXPECT_TRUE(state.pieces.isEmpty());
    expectConsistent(state);
}

TEST(FadingTextTest, TheFrameTimerRunsOnlyWhilePiecesFadeAndQuietTimeSettlesThem)
{
    ManualViewClock clock;
    FadingText text(QStringLiteral("Hello"), &clock);
    text.resize(300, 100);
    text.show();
    EXPECT_TRUE(text.isAnimating());

    clock.advance(0.5);
    text.setText(QStringLiteral("Hello there"));
    EXPECT_EQ(text.state().pieces.size(), 1);  // "Hello" finished and settled on ingest
    // 0.7 s after the last change, not after the first.
    clock.advance(0.6);
    EXPECT_TRUE(text.isAnimating());
    EXPECT_EQ(text.state().pieces.size(), 1);
    clock.advance(0.1);
    EXPECT_TRUE(text.state().pieces.isEmpty());
    EXPECT_EQ(text.state().settled, QStringLiteral("Hello there"));
    EXPECT_FALSE(text.isAnimating());

    // A new chunk starts the timeline again.
    text.setText(QStringLiteral("Hello there!"));
    EXPECT_TRUE(text.isAnimating());
    // A replacement leaves no pieces: the timeline stops at once.
    text.setText(QStringLiteral("Bye"));
    EXPECT_FALSE(text.isAnimating());
}

TEST(FadingTextTest, FadingNeverMovesTheLayoutAndOpacitiesFollowTheCharacters)
{
    ManualViewClock clock;
    const QString sentence = QStringLiteral("A piece long enough to wrap onto a second line in a narrow view.");
    FadingText fading(sentence, &clock);
    FadingText settledCopy(sentence, &clock);
    settledCopy.show();
    clock.advance(1.0);  // settles the copy
    ASSERT_TRUE(settledCopy.state().pieces.isEmpty());
    for (const int width : {120, 400}) {
        EXPECT_EQ(fading.heightForWidth(width), settledCopy.heightForWidth(width)) << width;
    }
    EXPECT_GT(fading.heightForWidth(120), fading.heightForWidth(400));

    // A piece arriving now: characters counted as users count them, in order.
    ManualViewClock still;
    FadingText accent(QStringLiteral("e\u0301e\u0301e\u0301"), &still);
    still.advance(0.1);
    const QList<double> opacity = accent.characterOpacities();
    ASSERT_EQ(opacity.size(), 3);
    EXPECT_GT(opacity.at(0), opacity.at(1));
    EXPECT_GT(opacity.at(1), opacity.at(2));
}

TEST(FadingTextTest, TextThatGrewFrameByFrameDrawsAsTheSameTextShownAtOnce)
{
    // Frames keep what they shaped between changes of the text; a text that grew
    // chunk by chunk (new paragraphs, wrapped lines), painted after every chunk, must
    // draw exactly what the same text drawn afresh draws: every glyph in its place,
    // none left over from an earlier layout, none missing.
    const QStringList chunks{QStringLiteral("The ledger for March "),
                             QStringLiteral("balances once the two "),
                             QStringLiteral("late invoices are counted."),
                             QStringLiteral("\n\nHere is "),
                             QStringLiteral("the reconciliation I ran, "),
                             QStringLiteral("with figures."),
                             QStringLiteral("\nDone")};
    const QString whole = chunks.join(QString());
    struct Case {
        const char *name;
        int widthWhileGrowing;
        int widthAtEnd;
    };
    const Case cases[] = {{"same width", 180, 180}, {"resized after growing", 180, 260}};
    for (const Case &c : cases) {
        ManualViewClock clock;
        FadingText grown(QString(), &clock);
        grown.resize(c.widthWhileGrowing, 200);
        grown.show();
        QString text;
        for (const QString &chunk : chunks) {
            // Between arrivals the frames draw pieces part-way into their fade.
            for (int frame = 0; frame < 3 && !text.isEmpty(); ++frame) {
                clock.advance(0.03);
                (void) grown.grab();
            }
            text += chunk;
            grown.setText(text);
        }
        grown.resize(c.widthAtEnd, 200);
        (void) grown.grab();

        ManualViewClock freshClock(clock.now());
        FadingText fresh(whole, &freshClock);
        fresh.resize(c.widthAtEnd, 200);
        fresh.show();
        (void) fresh.grab();
        // Every piece has finished its fade but none is merged yet: both draw their
        // fading characters glyph by glyph, at full opacity.
        clock.advance(0.66);
        freshClock.advance(0.66);
        ASSERT_FALSE(grown.state().pieces.isEmpty()) << c.name;
        ASSERT_FALSE(fresh.state().pieces.isEmpty()) << c.name;
        for (double opacity : grown.characterOpacities())
            ASSERT_DOUBLE_EQ(opacity, 1.0) << c.name;
        const QImage grownImage = grown.grab().toImage();
        EXPECT_EQ(grownImage, fresh.grab().toImage()) << c.name;

        // And once merged, drawn from the layout's lines, the picture is the same.
        clock.advance(0.1);
        ASSERT_TRUE(grown.state().pieces.isEmpty()) << c.name;
        EXPECT_EQ(grown.grab().toImage(), grownImage) << c.name;
    }
}

namespace {

// A reveal whose final view is a markdown view, inside a column of fixed width.
struct RevealFixture {
    RevealFixture()
    {
        auto *layout = new QVBoxLayout(&column);
        layout->setContentsMargins(0, 0, 0, 0);
        reveal = new StreamingText(
            new MarkdownView,
            [](QWidget *view, const QString &text) { static_cast<MarkdownView *>(view)->setText(text); }, &clock);
        layout->addWidget(reveal);
        layout->addStretch(1);
        column.resize(360, 400);
    }
    MarkdownView *markdown() const { return static_cast<MarkdownView *>(reveal->finalView()); }
    bool showsFinal() const { return reveal->finalView()->isVisible() && !reveal->liveView(); }

    ManualViewClock clock;
    QWidget column;
    StreamingText *reveal;
};

}  // namespace

TEST(StreamingTextTest, AFinishedMessageShowsItsFinalViewAtOnce)
{
    RevealFixture f;
    f.reveal->setText(QStringLiteral("**Done**"));
    f.column.show();
    EXPECT_TRUE(f.showsFinal());
    EXPECT_EQ(f.markdown()->text(), QStringLiteral("**Done**"));
    EXPECT_EQ(f.clock.pendingWaits(), 0);
}

TEST(StreamingTextTest, HandsOffSevenTenthsOfASecondAfterTheStreamEndsUnlessItResumes)
{
    RevealFixture f;
    QSignalSpy handedOff(f.reveal, &StreamingText::handedOff);
    f.reveal->setStreaming(true);
    f.reveal->setText(QStringLiteral("Hel"));
    f.column.show();
    ASSERT_TRUE(f.reveal->liveView());
    EXPECT_TRUE(f.reveal->liveView()->isVisible());
    EXPECT_FALSE(f.reveal->finalView()->isVisible());
    // Nothing is formatted while the answer streams.
    f.reveal->setText(QStringLiteral("Hello **world**"));
    EXPECT_EQ(f.markdown()->text(), QString());
    EXPECT_EQ(f.reveal->liveView()->state().shown, QStringLiteral("Hello **world**"));

    const struct {
        const char *step;
        std::optional<bool> streaming;  // none: only time passes
        double advance;
        bool live;
    } steps[] = {
        {"stream ends", false, 0.0, true},
        {"just before the hand-off", std::nullopt, 0.69, true},
        {"stream resumes within 0.7 s", true, 0.0, true},
        {"time passes while streaming", std::nullopt, 5.0, true},
        {"stream ends again", false, 0.5, true},
        {"the wait starts again from the new end", std::nullopt, 0.19, true},
        {"hand-off", std::nullopt, 0.01, false},
        {"later", std::nullopt, 3.0, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        if (step.streaming)
            f.reveal->setStreaming(*step.streaming);
        f.clock.advance(step.advance);
        EXPECT_EQ(f.reveal->showsLive(), step.live);
        EXPECT_EQ(f.showsFinal(), !step.live);
    }
    EXPECT_EQ(handedOff.size(), 1);
    EXPECT_EQ(f.markdown()->text(), QStringLiteral("Hello **world**"));

    // A new stream on the same message goes live with a fresh fade.
    f.reveal->setStreaming(true);
    ASSERT_TRUE(f.reveal->liveView());
    EXPECT_EQ(f.reveal->liveView()->state().pieces.size(), 1);
}

// With a preparation, the final view is given the finished text as the wait starts,
// and the swap waits until the final view says it is ready.
TEST(StreamingTextTest, TheSwapWaitsForTheFinalViewToGetReady)
{
    RevealFixture f;
    QSignalSpy handedOff(f.reveal, &StreamingText::handedOff);
    QStringList asked;
    bool ready = false;
    f.reveal->setFinalPreparation([&](QWidget *view, const QString &text, int width) {
        EXPECT_EQ(view, f.reveal->finalView());
        EXPECT_EQ(width, f.reveal->width());
        asked.append(text);
        return ready;
    });
    f.reveal->setStreaming(true);
    f.reveal->setText(QStringLiteral("Hello"));
    f.column.show();
    EXPECT_TRUE(asked.isEmpty()) << "nothing is prepared while the answer streams";

    const struct {
        const char *step;
        std::function<void()> act;
        bool live;
        QString lastAsked;  // the text last given to prepare; empty: none yet
    } steps[] = {
        {"stream ends: the text is given to prepare at once", [&] { f.reveal->setStreaming(false); }, true,
         QStringLiteral("Hello")},
        {"the wait is over, not ready", [&] { f.clock.advance(0.7); }, true, QStringLiteral("Hello")},
        {"much later, still not ready", [&] { f.clock.advance(5.0); }, true, QStringLiteral("Hello")},
        {"the text changes while it waits", [&] { f.reveal->setText(QStringLiteral("Hello again")); }, true,
         QStringLiteral("Hello")},
        {"ready for the old text: the new one is given", [&] { f.reveal->finalPrepared(); }, true,
         QStringLiteral("Hello again")},
        {"the stream resumes", [&] { f.reveal->setStreaming(true); }, true, QStringLiteral("Hello again")},
        {"ready while streaming changes nothing",
         [&] {
             ready = true;
             f.reveal->finalPrepared();
         },
         true, QStringLiteral("Hello again")},
        {"stream ends again: ready at once", [&] { f.reveal->setStreaming(false); }, true,
         QStringLiteral("Hello again")},
        {"the swap after the wait", [&] { f.clock.advance(0.7); }, false, QStringLiteral("Hello again")},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        EXPECT_EQ(f.reveal->showsLive(), step.live);
        EXPECT_EQ(f.showsFinal(), !step.live);
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_EQ(asked.constLast(), step.lastAsked);
    }
    EXPECT_EQ(handedOff.size(), 1);
    EXPECT_EQ(f.markdown()->text(), QStringLiteral("Hello again"));
}

// A markdown view as the final view: a long answer is parsed off the main thread
// behind the live text, and the swap waits for it.
TEST(StreamingTextTest, ALongAnswerIsParsedBehindTheLiveTextBeforeTheSwap)
{
    RevealFixture f;
    f.reveal->setFinalPreparation([](QWidget *view, const QString &text, int width) {
        return static_cast<MarkdownView *>(view)->prepareText(text, width);
    });
    QObject::connect(f.markdown(), &MarkdownView::prepared, f.reveal, &StreamingText::finalPrepared);
    QString answer;
    for (int i = 0; answer.size() <= MarkdownView::windowedFrom * 4; ++i)
        answer += QStringLiteral("## Part %1\n\nThe figures of part %1 **balance**.\n\n- one\n- two\n\n").arg(i);
    f.reveal->setStreaming(true);
    f.reveal->setText(answer);
    f.column.show();
    f.reveal->setStreaming(false);
    // The clock holds the swap; the worker thread parses meanwhile.
    ASSERT_TRUE(waitUntil([&] { return f.markdown()->text() == answer && !f.markdown()->isPreparing(); }));
    EXPECT_TRUE(f.reveal->showsLive());
    EXPECT_FALSE(f.markdown()->isVisible());
    const QList<MDBlock> parsed = MarkdownView::parseBlocks(answer);
    ASSERT_EQ(f.markdown()->blocks().size(), parsed.size());
    EXPECT_NE(f.markdown()->blockView(int(parsed.size()) - 1), nullptr) << "its end is made";
    f.clock.advance(0.7);
    EXPECT_TRUE(f.showsFinal()) << "ready before the wait was over: the swap comes on time";
}

TEST(StreamingTextTest, PlainAnswerKeepsItsHeightThroughTheHandOff)
{
    RevealFixture f;
    f.reveal->setStreaming(true);
    f.reveal->setText(QStringLiteral("A plain answer without any formatting, long enough to wrap over a few lines of "
                                     "the column so that line heights count."));
    f.column.show();
    settle();
    const int liveHeight = f.reveal->height();
    ASSERT_GT(liveHeight, f.reveal->fontMetrics().height() * 2);
    f.reveal->setStreaming(false);
    f.clock.advance(0.7);
    ASSERT_TRUE(f.showsFinal());
    settle();
    EXPECT_EQ(f.reveal->height(), liveHeight);
}

TEST(StreamingTextTest, LeavingTheScreenCancelsTheWaitAndTheNextShowingWaitsAgain)
{
    RevealFixture f;
    f.reveal->setStreaming(true);
    f.reveal->setText(QStringLiteral("text"));
    f.column.show();
    f.reveal->setStreaming(false);
    f.clock.advance(0.5);
    f.column.hide();
    f.clock.advance(1.0);
    EXPECT_TRUE(f.reveal->showsLive());
    f.column.show();
    f.clock.advance(0.69);
    EXPECT_TRUE(f.reveal->showsLive());
    f.clock.advance(0.01);
    EXPECT_TRUE(f.showsFinal());
}

namespace {

// What the live text must look like at a frame: each character's glyphs, taken from
// a layout of the same text and font at the same width, drawn at that character's
// opacity; a glyph shared with the drawn character before it is drawn once.
QImage drawnCharacterByCharacter(const FadingText &view, const QColor &background = Qt::transparent)
{
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(view.font());
    document.setPlainText(view.state().shown);
    document.setTextWidth(view.width());
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.setPen(view.palette().color(QPalette::WindowText));
    const QList<double> opacities = view.characterOpacities();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, view.state().shown);
    QList<int> starts;
    for (qsizetype at = 0; at >= 0 && at < view.state().shown.size(); at = finder.toNextBoundary())
        starts.append(int(at));
    starts.append(int(view.state().shown.size()));
    int character = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QPointF origin = document.documentLayout()->blockBoundingRect(block).topLeft();
        for (int l = 0; l < block.layout()->lineCount(); ++l) {
            const QTextLine line = block.layout()->lineAt(l);
            const int lineEnd = block.position() + line.textStart() + line.textLength();
            QList<std::pair<quint32, QPointF>> previous;
            for (; character + 1 < starts.size() && starts.at(character) < lineEnd; ++character) {
                const int level = int(std::lround(std::clamp(opacities.at(character), 0.0, 1.0) * 256));
                QList<std::pair<quint32, QPointF>> current;
                const int from = starts.at(character);
                const int length = std::min(starts.at(character + 1), lineEnd) - from;
                for (const QGlyphRun &run : line.glyphRuns(from - block.position(), length)) {
                    QList<quint32> drawn;
                    QList<QPointF> places;
                    for (qsizetype g = 0; g < run.glyphIndexes().size(); ++g) {
                        const std::pair<quint32, QPointF> glyph{run.glyphIndexes().at(g), run.positions().at(g)};
                        current.append(glyph);
                        if (previous.contains(glyph))
                            continue;
                        drawn.append(glyph.first);
                        places.append(glyph.second);
                    }
                    if (level <= 0 || drawn.isEmpty())
                        continue;
                    QGlyphRun part = run;
                    part.setGlyphIndexes(drawn);
                    part.setPositions(places);
                    painter.setOpacity(level / 256.0);
                    painter.drawGlyphRun(origin, part);
                }
                previous = level > 0 ? current : QList<std::pair<quint32, QPointF>>();
            }
        }
    }
    return image;
}

QImage drawn(FadingText &view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// A text shown, then grown by more while the first part still fades.
struct Growth {
    const char *name;
    QString first;
    QString more;
};

}  // namespace

TEST(FadingTextTest, EveryCharacterIsDrawnAtItsOwnOpacityMidFade)
{
    // Mid-fade, characters of a line stand at many opacities; what is drawn must be
    // each character's own glyphs at its own opacity, in plain Latin text as in text
    // that joins, combines, runs right to left or leaves the basic plane.
    const Growth cases[] = {
        {"latin", QStringLiteral("The ledger for March balances once "),
         QStringLiteral("the two late invoices are counted, and the fees stay under the cap. ")},
        {"ligatures and tabs", QStringLiteral("office\tfluff "), QStringLiteral("affine fjord waffle efficient ")},
        {"combining marks", QStringLiteral("cafe\u0301 na\u0308ive "),
         QStringLiteral("re\u0301sume\u0301 cre\u0300me ")},
        {"right to left", QStringLiteral("hello \u05e9\u05dc\u05d5\u05dd "),
         QStringLiteral("\u05e2\u05d5\u05dc\u05dd world ")},
        {"outside the basic plane", QStringLiteral("done \U0001F600 "), QStringLiteral("again \U0001F680 and more ")},
    };
    for (const auto &c : cases) {
        ManualViewClock clock;
        FadingText view(c.first, &clock);
        view.resize(160, 240);
        view.show();
        (void) drawn(view);
        clock.advance(0.2);
        view.setText(c.first + c.more);
        (void) drawn(view);
        for (int frame = 0; frame < 3; ++frame) {
            clock.advance(0.06);
            const QImage image = drawn(view);
            EXPECT_EQ(image, drawnCharacterByCharacter(view)) << c.name << " frame " << frame;
        }
    }
}

TEST(FadingTextTest, FadingCharactersOnScreenAreTheirGlyphsBlendedOverWhatIsBehind)
{
    // As the user sees it: the window paints itself, the text sits inside it over an
    // opaque background, in a dark and in a light translucent colour. Each character
    // must be its glyphs blended at its own opacity over that background, pixel for
    // pixel as the painter blends them.
    const struct {
        const char *name;
        QColor background;
        QColor pen;
        QPoint at;
    } looks[] = {
        {"dark on light", QColor(236, 240, 247), QColor(28, 28, 30), QPoint(7, 5)},
        {"light on dark", QColor(30, 32, 40), QColor(255, 255, 255, 200), QPoint(0, 13)},
    };
    const Growth texts[] = {
        {"latin", QStringLiteral("The ledger for March balances once "),
         QStringLiteral("the two late invoices are counted, and the fees stay under the cap. ")},
        {"ligatures, marks and emoji", QStringLiteral("office fluff cafe\u0301 "),
         QStringLiteral("affine re\u0301sume\u0301 done \U0001F600 again \u05e9\u05dc\u05d5\u05dd ")},
    };
    for (const auto &look : looks) {
        for (const auto &text : texts) {
            ManualViewClock clock;
            QWidget window;
            QPalette palette = window.palette();
            palette.setColor(QPalette::Window, look.background);
            palette.setColor(QPalette::WindowText, look.pen);
            window.setPalette(palette);
            window.setAutoFillBackground(true);
            window.resize(200, 260);
            auto *view = new FadingText(text.first, &clock, &window);
            view->setGeometry(QRect(look.at, QSize(170, 240)));
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            clock.advance(0.2);
            view->setText(text.first + text.more);
            window.repaint();
            for (int frame = 0; frame < 3; ++frame) {
                clock.advance(0.06);
                window.repaint();
                const QImage shot = window.screen()
                                        ->grabWindow(window.winId())
                                        .toImage()
                                        .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                        .copy(QRect(look.at, view->size()));
                EXPECT_EQ(shot, drawnCharacterByCharacter(*view, look.background))
                    << look.name << ", " << text.name << ", frame " << frame;
            }
            // A frame that paints only parts, cutting through glyphs across and down,
            // at the same time: inside them the same pixels, outside them none drawn over.
            window.repaint(QRegion(QRect(look.at + QPoint(13, 9), QSize(41, 23)))
                           + QRegion(QRect(look.at + QPoint(60, 30), QSize(7, 50))));
            const QImage shot = window.screen()
                                    ->grabWindow(window.winId())
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                    .copy(QRect(look.at, view->size()));
            EXPECT_EQ(shot, drawnCharacterByCharacter(*view, look.background)) << look.name << ", " << text.name;
        }
    }
}

TEST(FadingTextTest, FramesThatRepaintOnlyWhatChangedLeaveTheScreenAsAWholeFrameWould)
{
    // The live text asks each frame to repaint only the band whose characters changed
    // since the last frame it painted: after every frame the window must look as if
    // all of it had been drawn at that moment.
    ManualViewClock clock;
    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(236, 240, 247));
    palette.setColor(QPalette::WindowText, QColor(28, 28, 30));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(240, 300);
    const QString first = QStringLiteral("The ledger for March balances once the two late invoices ");
    auto *view = new FadingText(first, &clock, &window);
    view->setGeometry(4, 6, 220, 280);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.repaint();
    const QString more = QStringLiteral("are counted, and the fees stay under the cap for the quarter. ");
    QString text = first;
    for (int frame = 0; frame < 40; ++frame) {
        if (frame % 4 == 0 && frame / 4 < 6)
            view->setText(text += more.mid(frame / 4 * 11, 11));
        clock.advance(0.021);
        const auto matches = [&] {
            const QImage shot = window.screen()
                                    ->grabWindow(window.winId())
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                    .copy(view->geometry());
            return shot == drawnCharacterByCharacter(*view, QColor(236, 240, 247));
        };
        ASSERT_TRUE(QTest::qWaitFor(matches, 5000)) << "frame " << frame;
    }
}

TEST(FadingTextTest, TheTextMakesRoomForEveryLineTheStreamAddsAtWhateverWidthItHas)
{
    // Most chunks end on a line that was already there; each one that starts a line
    // must still push what is below it down, also after the window is made narrower
    // in the middle of the stream.
    ManualViewClock clock;
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    auto *view = new FadingText(QString(), &clock, &column);
    auto *below = new QLabel(QStringLiteral("below"), &column);
    layout->addWidget(view);
    layout->addWidget(below);
    layout->addStretch();
    column.resize(260, 3000);
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
    const QString words = QStringLiteral("Streamed words arrive a few at a time and wrap onto new lines. ");
    QString text;
    int lines = 0;
    for (int chunk = 0; chunk < 80; ++chunk) {
        if (chunk == 40)
            column.resize(170, 3000);
        text += words.mid((chunk * 9) % words.size(), 9);
        view->setText(text);
        clock.advance(0.03);
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            (void) view->state();  // the text waiting for its frame
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        const int height = view->heightForWidth(view->width());
        ASSERT_EQ(view->height(), height) << "chunk " << chunk;
        ASSERT_GT(below->y(), view->geometry().bottom()) << "chunk " << chunk;
        lines = std::max(lines, height / view->fontMetrics().lineSpacing());
    }
    EXPECT_GT(lines, 8);  // the stream did wrap, many times
}

TEST(FadingTextTest, TextArrivingWhilePiecesFadeIsLaidOutWithTheNextFrame)
{
    // A chunk that arrives between frames is taken in by the next frame's tick, so
    // that its growth, the fade and the list's scroll reach the screen together; what
    // the view reports has it at once.
    ManualViewClock clock;
    const QString first = QStringLiteral("The ledger for March");
    FadingText view(first, &clock);
    view.resize(120, 40);
    view.show();
    (void) view.grab();
    ASSERT_TRUE(view.isAnimating());
    const int before = view.heightForWidth(120);
    const QString grown = first
                          + QStringLiteral(" balances once the two late invoices are counted and the fees are in.");
    view.setText(grown);
    EXPECT_EQ(view.heightForWidth(120), before);
    QTRY_VERIFY_WITH_TIMEOUT(view.heightForWidth(120) > before, 10000);
    EXPECT_EQ(view.state().shown, grown);

    // Asked before the frame, the view answers with the new text.
    const QString more = grown + QStringLiteral(" More.");
    view.setText(more);
    EXPECT_EQ(view.state().shown, more);
    EXPECT_EQ(view.characterOpacities().size(), more.size());
}
