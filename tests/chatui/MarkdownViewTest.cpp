// The markdown block views: what each block looks like, link routing, plain text
// safety and keeping block views in place.

#include "ChatUiTestSupport.h"

#include "chatui/MarkdownTable.h"
#include "chatui/MarkdownView.h"
#include "chatui/SelectableText.h"
#include "ui/LinkOpener.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

using chatui_test::find;
using chatui_test::settle;

namespace {

SelectableText *textOf(QWidget *block)
{
    return block ? block->findChild<SelectableText *>() : nullptr;
}

// What a label shows, as the user reads it.
QString shownPlainText(const QLabel *label)
{
    if (label->textFormat() == Qt::PlainText)
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// True when the label's rich text holds an image or a link.
bool hasImagesOrLinks(const QLabel *label)
{
    if (label->textFormat() == Qt::PlainText)
        return false;
    QTextDocument document;
    document.setHtml(label->text());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat() || it.fragment().charFormat().isAnchor())
                return true;
    return false;
}

// Opens links through the view and records what reached the desktop.
struct LinkRecorder {
    LinkRecorder()
        : desktop([this](const QUrl &url) {
              opened.append(url.toString());
              return true;
          })
    {
    }
    QStringList opened;
    LinkOpener::ScopedDesktop desktop;
};

} // namespace

TEST(MarkdownViewTest, ClickedLinksGoToTheHandlerFirstAndOnlyWebAndMailLinksToTheDesktop)
{
    const QStringList links = {QStringLiteral("https://example.com/a"), QStringLiteral("mailto:ada@example.com"),
                               QStringLiteral("file:///etc/passwd"), QStringLiteral("kestrova-evil://run"),
                               QStringLiteral("/api/stackmere/download?key=r.pdf")};
    const QStringList allowed = {QStringLiteral("https://example.com/a"), QStringLiteral("mailto:ada@example.com")};
    const struct {
        const char *name;
        std::optional<bool> handlerAnswer;  // none: no handler
        QStringList reachDesktop;
    } cases[] = {
        {"handler takes every link", true, {}},
        {"handler declines", false, allowed},
        {"no handler", std::nullopt, allowed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecorder recorder;
        QStringList handled;
        MarkdownView::LinkHandler handler;
        if (c.handlerAnswer)
            handler = [&, answer = *c.handlerAnswer](const QUrl &url) {
                handled.append(url.toString());
                return answer;
            };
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
    auto *table = qobject_cast<MarkdownTable *>(view.blockView(0));
    ASSERT_TRUE(table);
    emit table->cell(1, 0)->linkActivated(QStringLiteral("https://t.io"));
    EXPECT_EQ(handled, QList<QUrl>{QUrl(QStringLiteral("https://t.io"))});
    EXPECT_TRUE(recorder.opened.isEmpty());
}

TEST(MarkdownViewTest, ServerTextIsNeverReadAsMarkup)
{
    const QString hostile = QStringLiteral("<b>bold?</b> <img src=\"file:///x.png\"> <a href=\"file:///\">x</a> &amp;");
    MarkdownView view(QStringLiteral("# ") + hostile + QStringLiteral("\n\n") + hostile + QStringLiteral("\n\n- ")
                      + hostile + QStringLiteral("\n\n```\n") + hostile + QStringLiteral("\n```\n\n| ") + hostile
                      + QStringLiteral(" |\n|---|"));
    ASSERT_EQ(view.blocks().size(), 5);
    // Markdown reads "&amp;" as "&"; everything else is shown character for character.
    const QString shown = QString(hostile).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        SelectableText *label = textOf(view.blockView(i));
        ASSERT_TRUE(label);
        EXPECT_EQ(shownPlainText(label), shown);
        EXPECT_FALSE(hasImagesOrLinks(label));
    }
    SelectableText *code = find<SelectableText>(view.blockView(3), "mdCodeText");
    EXPECT_EQ(code->textFormat(), Qt::PlainText);
    EXPECT_EQ(code->text(), hostile);
    auto *table = qobject_cast<MarkdownTable *>(view.blockView(4));
    ASSERT_TRUE(table);
    EXPECT_EQ(shownPlainText(table->cell(0, 0)), shown);
}

TEST(MarkdownViewTest, HeadingsListsAndParagraphsTakeTheirStyles)
{
    MarkdownView view(QStringLiteral("# One\n## Two\n### Three\n###### Six\npara\n- bullet\n7. seven\n1. one"));
    view.setFont(Theme::font(Theme::TextStyle::body));
    ASSERT_EQ(view.blocks().size(), 8);
    const auto sizeOf = [&](int i) { return textOf(view.blockView(i))->font().pointSizeF(); };
    EXPECT_GT(sizeOf(0), sizeOf(1));
    EXPECT_GT(sizeOf(1), sizeOf(2));
    EXPECT_EQ(sizeOf(2), sizeOf(3));
    EXPECT_GT(sizeOf(3), 0);
    EXPECT_GE(sizeOf(3), sizeOf(4));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(textOf(view.blockView(i))->font().bold()) << i;
    EXPECT_FALSE(textOf(view.blockView(4))->font().bold());
    EXPECT_EQ(textOf(view.blockView(4))->font(), view.font());

    EXPECT_EQ(find<QLabel>(view.blockView(5), "mdMark")->text(), QStringLiteral("•"));
    EXPECT_EQ(find<QLabel>(view.blockView(6), "mdMark")->text(), QStringLiteral("7."));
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
    EXPECT_EQ(MarkdownTable::columnCount(small->headers(), small->rows()), 3);
    ASSERT_TRUE(small->cell(0, 2));
    EXPECT_EQ(small->cell(0, 2)->shownText(), QString());
    EXPECT_EQ(small->cell(1, 2)->shownText(), QStringLiteral("3"));
    EXPECT_TRUE(small->cell(0, 0)->font().bold());
    EXPECT_FALSE(small->cell(1, 0)->font().bold());

    auto *wide = qobject_cast<MarkdownTable *>(view->blockView(2));
    ASSERT_TRUE(wide);
    EXPECT_LE(wide->width(), view->width());
    EXPECT_GT(wide->widget()->width(), wide->viewport()->width());
    EXPECT_GT(wide->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(wide->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // All rows show: the table never scrolls vertically.
    EXPECT_EQ(wide->height(), wide->widget()->height());
}

TEST(MarkdownViewTest, BlockViewsAtUnchangedPositionsAreKept)
{
    MarkdownView view(QStringLiteral("# Title\n\nfirst"));
    QPointer<QWidget> heading = view.blockView(0);
    QPointer<QWidget> paragraph = view.blockView(1);

    view.setText(QStringLiteral("# Title\n\nfirst, longer\n\n- new"));
    settle();
    EXPECT_EQ(view.blockView(0), heading.data());
    EXPECT_EQ(view.blockView(1), paragraph.data());
    EXPECT_EQ(textOf(view.blockView(1))->shownText(), QStringLiteral("first, longer"));
    ASSERT_TRUE(view.blockView(2));

    // A different kind at a position gets a view of its own.
    view.setText(QStringLiteral("# Title\n\n---"));
    settle();
    EXPECT_EQ(view.blockView(0), heading.data());
    EXPECT_TRUE(paragraph.isNull());
    EXPECT_EQ(view.blockView(1)->objectName(), QStringLiteral("mdDivider"));
    EXPECT_EQ(view.blockView(2), nullptr);
}
