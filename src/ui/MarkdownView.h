#pragma once

#include "ui/InlineText.h"
#include "ui/MDBlock.h"
#include "ui/KeyedChildren.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QVBoxLayout;

// An answer's text drawn as formatted blocks: headings, paragraphs, bullet and
// numbered items, dividers, code blocks and tables, 8 points apart, with inline
// emphasis, strong, strikethrough, code and links; bare web addresses are links
// too. All text is selectable. A block's view is kept while the block at its
// position keeps its kind, so a longer or changed text re-draws in place.
//
// A clicked link goes first to the link handler; when there is none, or it returns
// false, the link goes to the desktop only when it is a web or mail link (see
// LinkOpener).
class MarkdownView : public QWidget {
    Q_OBJECT
public:
    using LinkHandler = std::function<bool(const QUrl &)>;

    explicit MarkdownView(QWidget *parent = nullptr);
    explicit MarkdownView(const QString &text, LinkHandler linkHandler = {}, QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    void setLinkHandler(LinkHandler handler) { m_linkHandler = std::move(handler); }

    // What a click on a link does.
    void activateLink(const QUrl &url);

    // The blocks drawn now and the view of each, by position.
    const QList<MDBlock> &blocks() const { return m_blocks; }
    QWidget *blockView(int index) const;

    // Code blocks and tables take all the width they are offered, so a text that has
    // one asks for as much as it can get.
    QSize sizeHint() const override;

    // What a listener should hear of `text`: the words as drawn, without markup, one
    // line per block; a table read row by row, each cell after its column's header
    // ("Month: March, Total: 1,200"). Pure; never fails.
    static QString spokenText(const QString &text);
    // Splits an answer's text into blocks. Pure; never fails.
    static QList<MDBlock> parseBlocks(const QString &text);
    // A block's text as styled runs, bare web addresses linked.
    static InlineText inlineText(const QString &text);
    // Links the bare http and https addresses of `text` that are not inside code or
    // a link already; does nothing unless the text contains "://".
    static void autolinkURLs(InlineText &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild(bool redrawAll);
    QWidget *makeBlockView(const MDBlock &block);
    void updateBlockView(QWidget *view, const MDBlock &block);

    QString m_text;
    bool m_built = false;
    LinkHandler m_linkHandler;
    QList<MDBlock> m_blocks;
    QVBoxLayout *m_layout;
    KeyedChildren<QString> m_views;
};
