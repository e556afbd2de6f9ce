// The markdown block views: what each block looks like, link routing, plain text
// safety and keeping block views in place.

#include "ChatUiTestSupport.h"

#include "ui/MarkdownCodeBlock.h"
#include "ui/MarkdownTable.h"
#include "ui/MarkdownView.h"
#include "ui/SelectableText.h"
#include "ui/LinkOpener.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>

using chatui_test::find;

namespace {

// The search covers the block's descendants, not the block itself, and returns the first match.
// Null comes back for a null block as well as for one without such a label, so callers assert on
// the result before they read from it, or dereference it only where the text makes the label
// certain.
SelectableText *textOf(QWidget *block)
{
    return block ? block->findChild<SelectableText *>() : nullptr;
}

// What a label shows, as the user reads it.
QString shownPlainText(const QLabel *label)
{
    // Plain text has to be returned untouched. Passed through setHtml below, a literal "<b>" would
    // be parsed away and the result would no longer be what the label displays.
    if (label->textFormat() == Qt::PlainText)
        return label->text();
    // Every format other than PlainText is read as HTML here, so tags vanish and entities are
    // decoded, as on screen.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// True when the label's rich text holds an image or a link.
bool hasImagesOrLinks(const QLabel *label)
{
    // With PlainText a label displays tags as characters, so "<img ...>" in its text is neither an
    // image nor a link.
    if (label->textFormat() == Qt::PlainText)
        return false;
    QTextDocument document;
    document.setHtml(label->text());
    // Images and anchors are properties of character formats, so the walk goes through each block
    // and each fragment in it. Searching the label's text for tags would also match escaped ones
    // that are only shown as text.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat() || it.fragment().charFormat().isAnchor())
                return true;
    return false;
}

// Opens links through the view and records what reached the desktop.
struct LinkRecorder {
    // The callback captures this, so a recorder must stay where it was constructed: a copy or a
    // moved object would leave the callback appending to the old one. Returning true reports the
    // link as opened.
    LinkRecorder()
        : desktop([this](const QUrl &url) {
            opened.append(url.toString());
            return true;
        })
    {}
    // Declared before desktop because members are built in order of declaration and destroyed in
    // reverse: the list exists before the callback that writes to it is installed and outlives it.
    QStringList opened;
    LinkOpener::ScopedDesktop desktop;
};

// A dark palette, where a wrong fill behind a rounded shape shows most.
QPalette darkPalette()
{
    // The setColor overload without a colour group sets the active, inactive and disabled groups
    // together, so the colours do not depend on whether the test window has focus.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::Base, QColor(0x28, 0x28, 0x28));
    palette.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::Button, QColor(0x32, 0x32, 0x32));
    palette.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    return palette;
}

// A pane whose own drawing is one loud colour, not the palette's window colour, so
// anything drawn over it in the window colour can be told apart.
class LoudPane : public QWidget {
public:
    // Opaque magenta in 0xAARRGGBB order. The alpha byte must be ff, since tests compare this
    // value directly with QImage::pixel, which returns alpha too.
    static constexpr QRgb colour = 0xffff00ff;
    using QWidget::QWidget;

protected:
    // Painted here rather than set as the palette's window colour. A child that fills itself from
    // the palette then shows a different colour from this one, even when a test gives the pane a
    // palette of its own.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor::fromRgb(colour)); }
};

// The columns of `image` (within `area`) where anything differs from `background`.
QPair<int, int> inkColumns(const QImage &image, const QRect &area, QRgb background)
{
    // Both ends stay -1 when no pixel differs, which callers must rule out before they subtract.
    // The columns are absolute image coordinates, not offsets into area: ink in columns 12 to 18
    // of an area starting at 10 gives {12, 18}.
    int first = -1;
    int last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (image.pixel(x, y) != background) {
                // Columns are visited from left to right, so first is set once while last is
                // overwritten by each later column with ink. One differing pixel settles a column,
                // hence the break.
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

}  // namespace

// Runs the same five links against three handler set-ups. The handler's list shows what it was
// offered and the recorder's list what got past it, so comparing both proves the order of the two
// steps as well as the filtering.
TEST(MarkdownViewTest, ClickedLinksGoToTheHandlerFirstAndOnlyWebAndMailLinksToTheDesktop)
{
    const QStringList links = {QStringLiteral("https://example.com/a"), QStringLiteral("mailto:ada@example.com"),
                               QStringLiteral("file:///etc/passwd"), QStringLiteral("kestrova-evil://run"),
                               QStringLiteral("/api/stackmere/download?key=r.pdf")};
    // Same order as in links, because the recorded list is compared element by element.
    const QStringList allowed = {QStringLiteral("https://example.com/a"), QStringLiteral("mailto:ada@example.com")};
    const struct {
        const char *name;
        // An optional keeps "no handler at all" apart from "a handler that returns false". Both
        // should end with the same links on the desktop, but they get there by different paths.
        std::optional<bool> handlerAnswer;  // none: no handler
        QStringList reachDesktop;
    } cases[] = {
        {"handler takes every link", true, {}},
        {"handler declines", false, allowed},
        {"no handler", std::nullopt, allowed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so links opened in one case cannot count in the next.
        LinkRecorder recorder;
        QStringList handled;
        MarkdownView::LinkHandler handler;
        if (c.handlerAnswer)
            handler = [&, answer = *c.handlerAnswer](const QUrl &url) {
                handled.append(url.toString());
                return answer;
            };
        // The links are joined with spaces on one line, so they form a single paragraph and
        // blockView(0) holds all five.
        QString text;
        for (const QString &link : links)
            text += QStringLiteral("[link](%1) ").arg(link);
        MarkdownView view(text, handler);
        SelectableText *label = textOf(view.blockView(0));
        ASSERT_TRUE(label);
        EXPECT_TRUE(hasImagesOrLinks(label));
        // Click each link as the label reports it: by the anchor it was given.
        for (const InlineRun &run : label->inlineRuns())
            if (run.link)
                emit label->linkActivated(QString::fromLatin1(run.link->toEncoded()));
        // The handler is offered the file, custom-scheme and relative links too, so the
        // restriction to web and mail applies only to what it declines. For "handler declines",
        // handled has five entries and opened has two.
        EXPECT_EQ(handled, c.handlerAnswer ? links : QStringList());
        EXPECT_EQ(recorder.opened, c.reachDesktop);
    }
}

TEST(MarkdownViewTest, LinksInTablesAreRoutedToo)
{
    LinkRecorder recorder;
    QList<QUrl> handled;
    MarkdownView view(QStringLiteral("| a |\n|---|\n| [x](https://t.io) |"), [&](const QUrl &url) {
        handled.append(url);
        return true;
    });
    // The cast doubles as a check on the block's type: it gives null if the first block was not
    // built as a table.
    auto *table = qobject_cast<MarkdownTable *>(view.blockView(0));
    ASSERT_TRUE(table);
    // Row 0 holds the headers, so the first body row is row 1. The handler returns true, which is
    // why nothing may reach the recorder.
    emit table->cell(1, 0)->linkActivated(QStringLiteral("https://t.io"));
    EXPECT_EQ(handled, QList<QUrl>{QUrl(QStringLiteral("https://t.io"))});
    EXPECT_TRUE(recorder.opened.isEmpty());
}

TEST(MarkdownViewTest, ServerTextIsNeverReadAsMarkup)
{
    // Covers the ways text could turn into markup: a formatting tag, an image with a local source,
    // an anchor, and an entity that tells decoding once from not decoding.
    const QString hostile = QStringLiteral("<b>bold?</b> <img src=\"file:///x.png\"> <a href=\"file:///\">x</a> &amp;");
    // The same string goes into a heading, a paragraph, a bullet, a fenced code block and a table
    // header, in that order. The indexes used below follow from it.
    MarkdownView view(QStringLiteral("# ") + hostile + QStringLiteral("\n\n") + hostile + QStringLiteral("\n\n- ")
                      + hostile + QStringLiteral("\n\n```\n") + hostile + QStringLiteral("\n```\n\n| ") + hostile
                      + QStringLiteral(" |\n|---|"));
    ASSERT_EQ(view.blocks().size(), 5);
    // Markdown reads "&amp;" as "&"; everything else is shown character for character.
    const QString shown = QString(hostile).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    // Only the first three blocks are inline text in a label of their own. The code block and the
    // table are reached differently and are checked after the loop.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        SelectableText *label = textOf(view.blockView(i));
        ASSERT_TRUE(label);
        EXPECT_EQ(shownPlainText(label), shown);
        EXPECT_FALSE(hasImagesOrLinks(label));
    }
    SelectableText *code = find<SelectableText>(view.blockView(3), "mdCodeText");
    EXPECT_EQ(code->textFormat(), Qt::PlainText);
    // Compared with hostile, not shown: inside a code fence Markdown does not decode entities, so
    // "&amp;" must stay five characters long.
    EXPECT_EQ(code->text(), hostile);
    auto *table = qobject_cast<MarkdownTable *>(view.blockView(4));
    ASSERT_TRUE(table);
    EXPECT_EQ(shownPlainText(table->cell(0, 0)), shown);
}

TEST(MarkdownViewTest, HeadingsListsAndParagraphsTakeTheirStyles)
{
    // There are no blank lines between the items, so the test also relies on each line starting a
    // block of its own. The second list number is lower than the first on purpose.
    MarkdownView view(QStringLiteral("# One\n## Two\n### Three\n###### Six\npara\n- bullet\n7. seven\n1. one"));
    // Set after the view has built its blocks, so the sizes below show that a font change reaches
    // block views that already exist.
    view.setFont(Theme::font(Theme::TextStyle::body));
    ASSERT_EQ(view.blocks().size(), 8);
    const auto sizeOf = [&](int i) { return textOf(view.blockView(i))->font().pointSizeF(); };
    EXPECT_GT(sizeOf(0), sizeOf(1));
    EXPECT_GT(sizeOf(1), sizeOf(2));
    // Levels 3 and 6 share one size: the steps down end at level 3.
    EXPECT_EQ(sizeOf(2), sizeOf(3));
    // QFont reports a point size of -1 when the font was set in pixels. Two such fonts would pass
    // the equality above, and this check rules that out.
    EXPECT_GT(sizeOf(3), 0);
    // The smallest heading may be as large as body text, so only bold has to tell them apart.
    EXPECT_GE(sizeOf(3), sizeOf(4));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(textOf(view.blockView(i))->font().bold()) << i;
    EXPECT_FALSE(textOf(view.blockView(4))->font().bold());
    EXPECT_EQ(textOf(view.blockView(4))->font(), view.font());

    EXPECT_EQ(find<QLabel>(view.blockView(5), "mdMark")->text(), QStringLiteral("•"));
    EXPECT_EQ(find<QLabel>(view.blockView(6), "mdMark")->text(), QStringLiteral("7."));
    // The item after "7." keeps its own "1.", so marks come from the source text and are not
    // counted on from the item before.
    EXPECT_EQ(find<QLabel>(view.blockView(7), "mdMark")->text(), QStringLiteral("1."));
    EXPECT_EQ(textOf(view.blockView(6))->shownText(), QStringLiteral("seven"));
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(textOf(view.blockView(i))->textInteractionFlags() & Qt::TextSelectableByMouse) << i;
}

TEST(MarkdownViewTest, CodeFillsTheWidthAndWideTablesScrollWithTheirBackground)
{
    QWidget pane;
    auto *layout = new QVBoxLayout(&pane);
    layout->setContentsMargins(0, 0, 0, 0);
    // Builds a header row of twelve columns and its matching separator, far more than fits in 400
    // pixels, with no body rows.
    QString wideRow = QStringLiteral("|");
    QString separator = QStringLiteral("|");
    for (int i = 0; i < 12; ++i) {
        wideRow += QStringLiteral(" column number %1 |").arg(i);
        separator += QStringLiteral("---|");
    }
    auto *view = new MarkdownView(QStringLiteral("```\nx\n```\n\n| a | b |\n|---|---|\n| 1 | 2 | 3 |\n\n") + wideRow
                                  + QLatin1Char('\n') + separator);
    layout->addWidget(view);
    pane.resize(400, 600);
    pane.show();
    settle();

    QWidget *code = view->blockView(0);
    EXPECT_EQ(code->width(), view->width());

    auto *small = qobject_cast<MarkdownTable *>(view->blockView(1));
    ASSERT_TRUE(small);
    // The header has two cells and the body row three, so the column count follows the longest row
    // rather than the header.
    EXPECT_EQ(MarkdownTable::columnCount(small->headers(), small->rows()), 3);
    // The short header row is filled up with a real, empty cell, so cell(0, 2) can be dereferenced
    // below.
    ASSERT_TRUE(small->cell(0, 2));
    EXPECT_EQ(small->cell(0, 2)->shownText(), QString());
    EXPECT_EQ(small->cell(1, 2)->shownText(), QStringLiteral("3"));
    EXPECT_TRUE(small->cell(0, 0)->font().bold());
    EXPECT_FALSE(small->cell(1, 0)->font().bold());

    auto *wide = qobject_cast<MarkdownTable *>(view->blockView(2));
    ASSERT_TRUE(wide);
    EXPECT_LE(wide->width(), view->width());
    // The table widget itself keeps to the view's width while the grid inside it is wider than the
    // viewport. That difference is what makes the scroll range in the next check positive.
    EXPECT_GT(wide->widget()->width(), wide->viewport()->width());
    EXPECT_GT(wide->horizontalScrollBar()->maximum(), 0);
    // The bar is hidden by policy although there is a range to scroll, so the range has to be read
    // from the bar's maximum and not from its visibility.
    EXPECT_EQ(wide->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // All rows show: the table never scrolls vertically.
    EXPECT_EQ(wide->height(), wide->widget()->height());
}

TEST(MarkdownViewTest, BlockViewsAtUnchangedPositionsAreKept)
{
    MarkdownView view(QStringLiteral("# Title\n\nfirst"));
    // QPointer turns null when its widget is destroyed. That lets the test tell a view that was
    // deleted from one that was only taken out of the layout.
    QPointer<QWidget> heading = view.blockView(0);
    QPointer<QWidget> paragraph = view.blockView(1);

    view.setText(QStringLiteral("# Title\n\nfirst, longer\n\n- new"));
    settle();
    // Identity is compared, not content: a rebuilt view with the same text would fail here. The
    // paragraph is kept as well, although its text changed, because the kind of block at its
    // position did not.
    EXPECT_EQ(view.blockView(0), heading.data());
    EXPECT_EQ(view.blockView(1), paragraph.data());
    EXPECT_EQ(textOf(view.blockView(1))->shownText(), QStringLiteral("first, longer"));
    ASSERT_TRUE(view.blockView(2));

    // A different kind at a position gets a view of its own.
    view.setText(QStringLiteral("# Title\n\n---"));
    settle();
    EXPECT_EQ(view.blockView(0), heading.data());
    // The paragraph's view must really be gone once a divider takes its position, not left alive
    // as a hidden child.
    EXPECT_TRUE(paragraph.isNull());
    EXPECT_EQ(view.blockView(1)->objectName(), QStringLiteral("mdDivider"));
    // The text went from three blocks to two, so the old index 2 must give null rather than the
    // view of the removed bullet.
    EXPECT_EQ(view.blockView(2), nullptr);
}

TEST(MarkdownViewTest, AWordWithNoBreakPointWrapsInsideTheWidthInEveryInlineBlock)
{
    // 204 equal letters, and 200 characters in the token, with no space or hyphen. A layout that
    // breaks only between words would put either on one line far wider than the pane.
    const QString word = QString(204, QLatin1Char('w'));
    const QString token = QStringLiteral("k9") + QString(198, QLatin1Char('Z'));
    const struct {
        const char *name;
        QString text;
        QString longest;
    } cases[] = {
        {"paragraph", word, word},
        {"paragraph with other words", QStringLiteral("See ") + word + QStringLiteral(" here"), word},
        {"bullet", QStringLiteral("- ") + token, token},
        {"numbered", QStringLiteral("3. ") + token, token},
        {"heading", QStringLiteral("## ") + word, word},
        {"emphasis", QStringLiteral("*") + token + QStringLiteral("*"), token},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoudPane pane;
        auto *layout = new QVBoxLayout(&pane);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *view = new MarkdownView(c.text);
        // Aligned to the top so the label gets the height it asks for. Stretched over the
        // 900-pixel pane, it would pass the height check whatever it had measured.
        layout->addWidget(view, 0, Qt::AlignTop);
        pane.resize(320, 900);
        pane.show();
        SelectableText *label = textOf(view->blockView(0));
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->shownText().contains(c.longest));
        // The label stays inside the pane and is tall enough for every piece of the word.
        const int lines = int(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(c.longest) / label->width()));
        ASSERT_GT(lines, 1);
        // The height follows the width only after the layout has run, so it is polled for. The
        // same condition is then checked again, so that a wait that runs out shows up as a
        // failure.
        waitUntil([&] { return label->height() >= lines * label->fontMetrics().lineSpacing(); },
                  std::chrono::seconds(5));
        EXPECT_GE(label->height(), lines * label->fontMetrics().lineSpacing());
        // The label's right edge is mapped to the pane, which takes in the offset a list mark
        // adds; the label's width alone would not.
        EXPECT_LE(label->mapTo(&pane, QPoint(label->width(), 0)).x(), pane.width());
        // Drawn, the text reaches its last line and stays clear of the right edge.
        const QImage image = label->grab().toImage();
        // The top right pixel stands for the background, so text touching that corner would spoil
        // the comparison.
        const QRgb background = image.pixel(image.width() - 1, 0);
        // Rows are scanned from top to bottom, so the last assignment is the lowest row with ink.
        // If nothing is drawn it stays -1 and the check below fails.
        int lastInkRow = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background) {
                    lastInkRow = y;
                    break;
                }
        // Ink must reach at least the top of the last expected line. With 7 lines at a spacing of
        // 18, that is row 6 * 18 = 108. A label tall enough but drawn without wrapping would stop
        // within the first line.
        EXPECT_GE(lastInkRow, (lines - 1) * label->fontMetrics().lineSpacing());
    }
}

TEST(MarkdownViewTest, ARightToLeftItemKeepsItsMarkNextToItsText)
{
    const struct {
        const char *name;
        QString text;
        bool markOnTheRight;
    } cases[] = {
        {"left to right bullet", QStringLiteral("- short item"), false},
        {"right to left bullet", QStringLiteral("- \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"), true},
        {"right to left numbered", QStringLiteral("2. \u0645\u0631\u062d\u0628\u0627 \u0628\u0643"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget pane;
        auto *layout = new QVBoxLayout(&pane);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *view = new MarkdownView(c.text);
        layout->addWidget(view, 0, Qt::AlignTop);
        // The pane is much wider than the texts. A mark left on the wrong side would therefore
        // give a gap that is negative or hundreds of pixels wide, well outside the accepted range.
        pane.resize(600, 200);
        pane.show();
        settle();
        QWidget *item = view->blockView(0);
        auto *mark = find<QLabel>(item, "mdMark");
        SelectableText *label = textOf(item);
        ASSERT_TRUE(mark && label);
        const QImage image = item->grab().toImage();
        // Taken from the middle of the bottom row, which the short texts at either side leave
        // empty.
        const QRgb background = image.pixel(image.width() / 2, image.height() - 1);
        const QPair<int, int> markInk = inkColumns(image, mark->geometry(), background);
        const QPair<int, int> textInk = inkColumns(image, label->geometry(), background);
        // -1 means no ink was found; without these checks the gap would be worked out from a
        // missing mark or text.
        ASSERT_GE(markInk.first, 0);
        ASSERT_GE(textInk.first, 0);
        // The space between the ink of the mark and of the text: the 8-point gap and
        // the glyphs' side bearings, never the width of the row.
        const int gap = c.markOnTheRight ? markInk.first - textInk.second : textInk.first - markInk.second;
        // For example, mark ink ending in column 7 and text ink starting in column 18 give 18 - 7
        // = 11. For right to left, text ending at 580 and a mark starting at 592 give 12.
        EXPECT_GE(gap, 8);
        EXPECT_LE(gap, 16);
    }
}

TEST(MarkdownViewTest, ACodeLineWiderThanTheBlockScrollsSidewaysAndKeepsItsText)
{
    // 11 characters before the run of q, 280 in it and 2 after make 293, too wide for a 400-pixel
    // pane. The short line before it shows that the block's width follows its longest line.
    const QString line = QStringLiteral("let key = \"") + QString(280, QLatin1Char('q')) + QStringLiteral("\";");
    const QString code = QStringLiteral("short\n") + line;
    QWidget pane;
    auto *layout = new QVBoxLayout(&pane);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new MarkdownView(QStringLiteral("```\n") + code + QStringLiteral("\n```\n\n```\nfits\n```"));
    layout->addWidget(view, 0, Qt::AlignTop);
    pane.resize(400, 400);
    pane.show();
    settle();

    auto *block = qobject_cast<MarkdownCodeBlock *>(view->blockView(0));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->width(), view->width());
    EXPECT_EQ(block->text()->shownText(), code);
    EXPECT_EQ(block->text()->textFormat(), Qt::PlainText);
    QScrollBar *bar = block->scroller()->horizontalScrollBar();
    // Both conditions matter: the bar can have a range before it is shown, and the geometry checks
    // below need it in place.
    waitUntil([&] { return bar->isVisible() && bar->maximum() > 0; }, std::chrono::seconds(5));
    ASSERT_TRUE(bar->isVisible());
    // The whole line can be brought into view, and both lines show in full height.
    EXPECT_GE(bar->maximum() + block->scroller()->viewport()->width(), block->text()->width());
    // The bar must take its room from outside the viewport, or it would cover the second line.
    EXPECT_GE(block->scroller()->viewport()->height(), block->text()->height());
    EXPECT_GE(block->text()->width(), QFontMetrics(block->text()->font()).horizontalAdvance(line));
    // The bar sits inside the rounded background.
    EXPECT_LE(bar->mapTo(block, QPoint(0, bar->height())).y(), block->height());

    // Sends one wheel event to the viewport and returns whether it was accepted. sendEvent
    // delivers at once, so the bar's value can be read straight after the call.
    const auto wheel = [&](QPoint angle, Qt::KeyboardModifiers modifiers) {
        QWidget *target = block->scroller()->viewport();
        QWheelEvent event(QPointF(20, 10), target->mapToGlobal(QPointF(20, 10)), QPoint(), angle, Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    const struct {
        const char *name;
        QPoint angle;
        Qt::KeyboardModifiers modifiers;
        int direction;  // of the scroll position; 0: untouched and left to the list
    } turns[] = {
        {"wheel down with Shift", QPoint(0, -120), Qt::ShiftModifier, 1},
        {"wheel up with Shift", QPoint(0, 120), Qt::ShiftModifier, -1},
        {"touchpad to the left", QPoint(-120, 0), Qt::NoModifier, 1},
        {"touchpad to the right", QPoint(120, 0), Qt::NoModifier, -1},
        {"plain wheel down", QPoint(0, -120), Qt::NoModifier, 0},
    };
    for (const auto &t : turns) {
        SCOPED_TRACE(t.name);
        // Starting in the middle leaves room both ways. At either end, a turn in one direction
        // would change nothing and look as if it had been ignored.
        bar->setValue(bar->maximum() / 2);
        const int before = bar->value();
        const bool used = wheel(t.angle, t.modifiers);
        // Acceptance is checked apart from movement: a plain vertical turn has to stay unaccepted
        // so that what surrounds the block can scroll with it.
        EXPECT_EQ(used, t.direction != 0);
        // The two comparisons subtract to the sign of the move: going from 50 to 80 gives 1 - 0 =
        // 1, from 50 to 20 gives 0 - 1 = -1, and no move gives 0.
        EXPECT_EQ((bar->value() > before) - (bar->value() < before), t.direction);
    }
    // Shift and the wheel reach the end of the line.
    for (int i = 0; i < 200 && bar->value() < bar->maximum(); ++i)
        wheel(QPoint(0, -120), Qt::ShiftModifier);
    // The loop above also stops after 200 turns, so that a bar that does not move cannot hang the
    // test. This check tells which of the two ended it.
    EXPECT_EQ(bar->value(), bar->maximum());

    // A block whose lines fit has no bar and no room kept for one.
    auto *fits = qobject_cast<MarkdownCodeBlock *>(view->blockView(1));
    ASSERT_TRUE(fits);
    EXPECT_FALSE(fits->scroller()->horizontalScrollBar()->isVisible());
    // Equal heights mean no strip is reserved below the text, which the hidden bar alone would not
    // prove.
    EXPECT_EQ(fits->scroller()->height(), fits->text()->height());
}

TEST(MarkdownViewTest, RoundedTableCornersShowWhatIsBehindThem)
{
    LoudPane pane;
    pane.setPalette(darkPalette());
    auto *layout = new QVBoxLayout(&pane);
    // The margin keeps the table away from the pane's edges, so all four corners have the pane's
    // own colour around them.
    layout->setContentsMargins(20, 20, 20, 20);
    auto *view = new MarkdownView(QStringLiteral("| Name | Value |\n|---|---|\n| alpha | 1 |\n| beta | 2 |"));
    layout->addWidget(view, 0, Qt::AlignTop);
    pane.resize(400, 300);
    pane.show();
    settle();
    auto *table = qobject_cast<MarkdownTable *>(view->blockView(0));
    ASSERT_TRUE(table);
    QWidget *grid = table->widget();
    // The whole pane is grabbed, not the grid, because only then does the picture contain what the
    // pane painted behind the corners.
    const QImage image = pane.grab().toImage();
    const QPoint topLeft = grid->mapTo(&pane, QPoint(0, 0));
    // The last pixel lies at width - 1 and height - 1: a grid 100 wide starting at 20 ends in
    // column 119, and column 120 already belongs to the pane.
    const QPoint bottomRight = grid->mapTo(&pane, QPoint(grid->width() - 1, grid->height() - 1));
    const QPoint corners[] = {topLeft, QPoint(bottomRight.x(), topLeft.y()), QPoint(topLeft.x(), bottomRight.y()),
                              bottomRight};
    for (const QPoint &corner : corners) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y()).toStdString());
        // An exact match is wanted. A corner filled with the palette's window colour, or blended
        // with the table's fill, fails.
        EXPECT_EQ(image.pixel(corner), LoudPane::colour);
    }
    // Inside the shape the faint fill is drawn over what is behind.
    const QPoint middle = grid->mapTo(&pane, QPoint(grid->width() / 2, 4));
    EXPECT_NE(image.pixel(middle), LoudPane::colour);
    // Differing from both colours shows that the fill was laid over the pane's magenta and not
    // over a background in the palette's window colour.
    EXPECT_NE(image.pixel(middle), pane.palette().color(QPalette::Window).rgb());
}

namespace {

// The label's own text document: what it draws and hit-tests once the pointer has
// been over it (until then it draws the same picture from the document it measured).
QTextDocument *drawnDocument(SelectableText *label)
{
    // The position lies just outside the label, so the event counts as the pointer having come
    // without hovering over a link or touching a selection.
    QMouseEvent away(QEvent::MouseMove, QPointF(-1, -1), label->mapToGlobal(QPointF(-1, -1)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(label, &away);
    label->grab();  // draws, which lays the text out at the label's width
    // The label owns the document, and it may be null. Callers fetch it again after each change
    // instead of keeping the pointer, since the label may set its text up again.
    return label->findChild<QTextDocument *>();
}

QString longParagraph(const QString &piece, int characters)
{
    // Appends whole pieces, so the result can run past the requested length: 17-character pieces
    // up to 12000 take 706 rounds and give 12002 characters. The piece must not be empty, or the
    // loop would not end.
    QString text;
    while (text.size() < characters)
        text += piece;
    return text;
}

}  // namespace

TEST(MarkdownViewTest, ALongParagraphIsAsTallAsItsDrawnTextAtEveryWidth)
{
    const QString word = QString(900, QLatin1Char('w'));
    const struct {
        const char *name;
        QString text;
        // Cases that leave this out are long enough for three lines. The two short ones set their
        // own value.
        int leastLines = 3;  // at the narrowest width
    } cases[] = {
        {"one short line", QStringLiteral("Short **answer**."), 1},
        {"a sentence that wraps only when narrow",
         QStringLiteral("A sentence of some twelve words that wraps at the narrowest width."), 2},
        {"plain words", longParagraph(QStringLiteral("lorem ipsum dolor sit amet, consectetur "), 30000)},
        {"styles and links",
         longParagraph(QStringLiteral("**bold** then `code()` and [a link](https://example.com/x) and *more* "), 20000)},
        {"a word with no break point", QStringLiteral("before ") + word + QStringLiteral(" after ") + word},
        {"right to left", longParagraph(QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd "), 8000)},
        {"list item", QStringLiteral("- ") + longParagraph(QStringLiteral("item words go on "), 12000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget pane;
        auto *layout = new QVBoxLayout(&pane);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *view = new MarkdownView(c.text);
        layout->addWidget(view, 0, Qt::AlignTop);
        layout->addStretch(1);
        pane.resize(420, 200);
        pane.show();
        settle();
        SelectableText *label = textOf(view->blockView(0));
        ASSERT_TRUE(label);
        // Captures label by reference, so that after the font change it checks the label looked up
        // again and not the earlier one.
        const auto expectDrawnHeight = [&](const char *step) {
            SCOPED_TRACE(step);
            // The pane as tall as its content asks at its width, once the change has
            // reached its layout.
            waitUntil(
                [&] {
                    // The pane is resized first and false is returned, so the label is compared
                    // only in a later round, when the layout has had a chance to pass the new
                    // height on.
                    const int height = pane.heightForWidth(pane.width());
                    if (pane.height() != height) {
                        pane.resize(pane.width(), height);
                        return false;
                    }
                    return label->height() == label->heightForWidth(label->width());
                },
                std::chrono::seconds(10));
            // Laid out at the label's width, its text fills the label: the measured
            // height (and the label's, set from it) is the drawn height.
            QTextDocument *document = drawnDocument(label);
            ASSERT_TRUE(document);
            EXPECT_EQ(document->textWidth(), label->width());
            // Document heights are fractional and widget heights whole, so both sides round up:
            // 52.3 becomes 53. Rounding down would cut off the last line's lowest pixels.
            EXPECT_EQ(label->heightForWidth(label->width()), int(std::ceil(document->size().height())));
            EXPECT_EQ(label->height(), int(std::ceil(document->size().height())));
            // The least line counts hold at the narrowest width only; at 900 the wrapping sentence
            // may fit on one line.
            if (pane.width() == 137) {
                EXPECT_GE(label->height(), c.leastLines * label->fontMetrics().height());
            }
        };
        // Widths come and go again; each is measured as it is drawn.
        for (const int width : {420, 137, 900, 420}) {
            // The height of 200 is only a placeholder that expectDrawnHeight corrects. Coming back
            // to 420 at the end catches a height remembered for the wrong width.
            pane.resize(width, 200);
            expectDrawnHeight(qPrintable(QStringLiteral("width %1").arg(width)));
        }
        // Longer text and a larger font are measured afresh.
        const int before = label->height();
        view->setText(c.text + QStringLiteral(" ") + longParagraph(QStringLiteral("and more words "), 600));
        expectDrawnHeight("longer text");
        // The 600 added characters cannot fit in what is left of the last line at this width, so
        // equal heights would mean the old measurement was still in use.
        EXPECT_GT(label->height(), before);
        QFont larger = view->font();
        larger.setPointSizeF(larger.pointSizeF() * 1.5);
        view->setFont(larger);
        // Looked up again in case the font change replaced the block's view; the old pointer must
        // not be relied on here.
        label = textOf(view->blockView(0));
        expectDrawnHeight("larger font");
    }
}

TEST(MarkdownViewTest, SelectingAcrossALongParagraphCopiesWhatWasSelected)
{
    const QString text = longParagraph(QStringLiteral("select me across [lines](https://example.com/l) of text "), 6000);
    QWidget pane;
    auto *layout = new QVBoxLayout(&pane);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new MarkdownView(text);
    layout->addWidget(view, 0, Qt::AlignTop);
    pane.resize(300, 300);
    pane.show();
    settle();
    SelectableText *label = textOf(view->blockView(0));
    ASSERT_TRUE(label);
    // Sizes asked at other widths first: the label still draws and hit-tests at its own.
    for (const int width : {120, 600, label->width()})
        label->heightForWidth(width);
    label->sizeHint();
    label->grab();

    const auto send = [label](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), label->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(label, &event);
    };
    // The drag starts in the middle of the first line and ends in the middle of the fourth. With a
    // spacing of 18 that is y = 9 and y = 54 + 9 = 63. Aiming at line centres keeps small rounding
    // differences from hitting a neighbouring line.
    const int lineSpacing = label->fontMetrics().lineSpacing();
    const QPoint from(1, lineSpacing / 2);
    const QPoint to(label->width() / 2, lineSpacing * 3 + lineSpacing / 2);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);

    // The lower bound below divides by the widest glyph of the font, so it holds for any text: a
    // width of 300 and glyphs of at most 20 give more than 45 characters for three lines.
    const QString selected = label->selectedText();
    // Three whole lines and half of the fourth: more than three lines' worth, from
    // the first character on.
    EXPECT_GT(selected.size(), 3 * label->width() / label->fontMetrics().maxWidth());
    // A hit test made on a layout of another width would end the selection elsewhere; being a
    // prefix also proves that it starts at the very first character.
    EXPECT_TRUE(label->shownText().startsWith(selected)) << selected.toStdString();
    EXPECT_LT(selected.size(), label->shownText().size());

    // Cleared first, so that text left over from earlier cannot pass for a successful copy.
    QApplication::clipboard()->clear();
    label->setFocus();
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), selected);

    // A link some lines into the paragraph, after the label has been resized and drawn
    // again, is still under the pointer where it is drawn, and a click on it reaches
    // the view's handler.
    QStringList clicked;
    view->setLinkHandler([&clicked](const QUrl &url) {
        clicked.append(url.toString());
        return true;
    });
    pane.resize(340, 300);
    // The label was at most 300 wide before, so a larger width proves that the new pane size has
    // reached it.
    waitUntil([&] { return label->width() > 300; }, std::chrono::seconds(10));
    QTextDocument *document = drawnDocument(label);
    ASSERT_TRUE(document);
    // Each piece shows as 31 characters with "lines" at offset 17, so the first match from 200 on
    // is at 17 + 6 * 31 = 203. Adding 2 aims inside the word, away from the link's edges.
    const int position = int(label->shownText().indexOf(QStringLiteral("lines"), 200)) + 2;
    const QTextBlock block = document->findBlock(position);
    // Line lookups count from the start of their block, while position counts from the start of
    // the document, hence the subtraction.
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    ASSERT_TRUE(line.isValid());
    // The line's y is relative to its block's layout, so the block's own offset is added. Half the
    // line height then puts the point in the middle of the line.
    const QPoint onLink(int(line.cursorToX(position - block.position())),
                        int(block.layout()->position().y() + line.y() + line.height() / 2));
    ASSERT_LT(onLink.y(), label->height());
    QStringList hovered;
    QObject::connect(label, &QLabel::linkHovered, label, [&hovered](const QString &link) { hovered.append(link); });
    send(QEvent::MouseMove, onLink, Qt::NoButton);
    // Using value() keeps this a plain failure when no hover was reported: index -1 gives an empty
    // string instead of an invalid access.
    EXPECT_EQ(hovered.value(hovered.size() - 1), QStringLiteral("https://example.com/l"));
    send(QEvent::MouseButtonPress, onLink, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, onLink, Qt::NoButton);
    EXPECT_EQ(clicked, QStringList{QStringLiteral("https://example.com/l")});

    // Events that may or may not make the label set its text up again leave it laid
    // out at its width.
    for (const QEvent::Type type : {QEvent::Polish, QEvent::ContentsRectChange, QEvent::StyleChange}) {
        SCOPED_TRACE(int(type));
        QEvent event(type);
        QApplication::sendEvent(label, &event);
        QTextDocument *drawn = drawnDocument(label);
        ASSERT_TRUE(drawn);
        // A text width that was reset would leave the paragraph unwrapped, and clicks would then
        // land on other characters than those drawn.
        EXPECT_EQ(drawn->textWidth(), label->width());
        EXPECT_GE(drawn->size().height(), label->height());
    }
}

// Text is drawn from the layout its height was measured on until it is pointed at,
// then by the label itself: the two pictures are the same, and showing it does not
// lay the label's own text out.
TEST(MarkdownViewTest, TextIsDrawnTheSameBeforeAndAfterThePointerComes)
{
    // Both helpers return a function holding its own copy of the text, so the table can store it
    // after the argument is gone. They let one loop fill labels through setPlain or setInline.
    const auto plain = [](const QString &text) { return [text](SelectableText &label) { label.setPlain(text); }; };
    const auto styled = [](const QString &text) {
        return [text](SelectableText &label) { label.setInline(MarkdownView::inlineText(text)); };
    };
    const struct {
        const char *name;
        bool wrap;
        int width;
        std::function<void(SelectableText &)> fill;
        bool dark;
    } cases[] = {
        {"styled, with a link and code, wrapped", true, 220,
         styled(QStringLiteral("The **ledger** for *March* balances; see [the notes](https://example.com/notes) "
                               "and `INV-42` before the ~~Friday~~ close.")),
         false},
        {"right to left, wrapped", true, 180,
         plain(QStringLiteral("שלום עולם, זהו טקסט ארוך שנשבר לכמה שורות בתוך התווית הצרה הזאת")), false},
        {"one line that fits", true, 400, plain(QStringLiteral("Short and sweet.")), false},
        {"a word with no break point", true, 150,
         plain(QStringLiteral("https://example.com/") + QString(80, QLatin1Char('a'))), false},
        {"code lines kept as written", false, 400,
         plain(QStringLiteral("for entry in ledger.entries():\n    print(entry)\n")), false},
        {"a text colour of its own on a dark palette", true, 200,
         styled(QStringLiteral("Light **text** on a dark ground, with [a link](https://example.com/) in it.")), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget frame;
        if (c.dark)
            frame.setPalette(darkPalette());
        auto *label = new SelectableText(&frame);
        label->setWordWrap(c.wrap);
        c.fill(*label);
        if (c.dark)
            Theme::setTextColor(label, QColor(0xe0, 0xe8, 0xff));
        // A wrapped label's height depends on its width, so it is asked for at the case's width.
        // Without wrapping, the size hint already gives the height of all lines.
        const int height = c.wrap ? label->heightForWidth(c.width) : label->sizeHint().height();
        label->setGeometry(0, 0, c.width, height);
        frame.resize(c.width, height);
        frame.show();
        settle();
        // Grabbed before any mouse event is sent, since that is the state to compare with. Moving
        // the event further up would compare the label's own drawing with itself.
        const QImage before = label->grab().toImage();
        // An empty picture has a single colour. More than two means background, text and the
        // blended pixels at glyph edges are all there, so the equality below cannot succeed on two
        // blank pictures.
        QSet<QRgb> colours;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                colours.insert(before.pixel(x, y));
        EXPECT_GT(colours.size(), 2) << "the text is drawn";
        // Taken straight after the first grab: a missing or empty document shows that the picture
        // came from somewhere else.
        const auto *own = label->findChild<QTextDocument *>();
        EXPECT_TRUE(!own || own->isEmpty()) << "the label's own text is not laid out to show it";

        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(label, &move);
        // Compared pixel for pixel, so even a slight shift of the text when the pointer arrives
        // would fail.
        EXPECT_EQ(label->grab().toImage(), before);
        // A selection is drawn by the label; without one it looks as before.
        label->setSelection(0, int(label->shownText().size()));
        EXPECT_NE(label->grab().toImage(), before) << "the selection shows";
        // A length of zero removes the selection, and the picture must return to exactly what it
        // was before.
        label->setSelection(0, 0);
        EXPECT_EQ(label->grab().toImage(), before);
    }
}
