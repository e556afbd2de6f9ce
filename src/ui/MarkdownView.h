#pragma once

#include "base/TaskHandle.h"
#include "ui/InlineText.h"
#include "ui/MDBlock.h"
#include "ui/KeyedChildren.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

// An answer's text drawn as formatted blocks: headings, paragraphs, bullet and
// numbered items, dividers, code blocks and tables, 8 points apart, with inline
// emphasis, strong, strikethrough, code and links; bare web addresses are links
// too. All text is selectable. A block's view is kept while the block at its
// position keeps its kind, so a longer or changed text re-draws in place.
//
// A long answer (more than `windowedFrom` characters) is windowed: only the blocks in
// and near the part of the view that shows have views, made as they come near it in
// slices of a few milliseconds and dropped when far away; the others count with an
// estimate of their height until they are first measured. A block measured above
// what shows tells the list around it (HeightShiftEvent), so that what the user
// reads stays put. The answer's whole text stays with the message for copying and
// the screen reader; the blocks are what selection works on, as in a short answer.
//
// A hidden view can be given its next text ahead of showing it (prepareText): a long
// text is then parsed on a worker thread and the views of its last blocks are made in
// slices between frames, so that showing it costs the window no long frame.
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
    // Gets `text` ready to show at `width` while the view is hidden: a long text is
    // parsed off the main thread and the views of the blocks that fill a window's
    // height at its end are made, a few milliseconds at a time. True when the view
    // holds `text` ready now; otherwise prepared() follows once it does (unless the
    // view is given another text first). A short text is set at once.
    bool prepareText(const QString &text, int width);
    // True while a text given to prepareText is not ready yet.
    bool isPreparing() const { return m_parsing || m_tailPending; }
    void setLinkHandler(LinkHandler handler) { m_linkHandler = std::move(handler); }

    // What a click on a link does.
    void activateLink(const QUrl &url);

    // The blocks drawn now and the view of each, by position; a windowed answer's
    // block far from what shows has none.
    const QList<MDBlock> &blocks() const { return m_blocks; }
    QWidget *blockView(int index) const;

    static constexpr int windowedFrom = 3000;
    bool windowed() const { return m_windowed; }
    // Where a windowed block stands, in the view's coordinates (estimated until measured).
    QRect blockRect(int index) const;
    // How many block views exist now.
    int blockViewCount() const;
    // True while views of blocks near what shows are still to be made.
    bool isFilling() const { return m_fillPosted || m_slice.isActive(); }

    // Code blocks and tables take all the width they are offered, so a text that has
    // one asks for as much as it can get.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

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

signals:
    // The text given to prepareText is ready to show.
    void prepared();

protected:
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild(bool redrawAll);
    // Shows `blocks`, the blocks of m_text.
    void adoptBlocks(QList<MDBlock> blocks, bool redrawAll);
    void cancelPreparation();
    void rebuildWindowed(bool redrawAll, const QList<MDBlock> &previous);
    void dropWindowedViews();
    // Makes the views of the blocks that show and drops those far from it; `ahead`:
    // and those near what shows, for a few milliseconds (the rest in the next slice).
    // While a prepared text waits hidden, what would show is taken to be its end.
    void fillWindow(bool ahead);
    void scheduleFill();
    // Sets the blocks' heights at the view's width and places their views.
    void placeWindowed();
    int estimatedHeight(int index, int width) const;
    void measureFonts();
    int windowedHeight(int index, int width) const;
    void watchAncestors(bool watch);
    QWidget *makeBlockView(const MDBlock &block, QWidget *parent);
    void updateBlockView(QWidget *view, const MDBlock &block);

    QString m_text;
    bool m_built = false;
    LinkHandler m_linkHandler;
    QList<MDBlock> m_blocks;
    QVBoxLayout *m_layout;
    KeyedChildren<QString> m_views;

    // A windowed answer: one slot per block.
    struct Slot {
        QWidget *view = nullptr;
        int height = -1;  // measured at `width`; -1: not measured
        int width = -1;
    };
    bool m_windowed = false;
    // What estimates need of the fonts, found once per text.
    struct Metrics {
        qreal averageAdvance = 1;
        qreal lineSpacing = 1;
        qreal markIndent = 0;
        qreal headingAdvance[3] = {1, 1, 1};
        qreal headingSpacing[3] = {1, 1, 1};
        qreal codeSpacing = 1;
    };
    Metrics m_metrics;
    QWidget *m_canvas = nullptr;
    std::vector<Slot> m_slots;
    std::vector<int> m_tops;  // each block's top at the view's width, then the total height
    bool m_fillPosted = false;
    QTimer m_slice;
    QList<QPointer<QWidget>> m_watched;

    // A text being prepared while hidden: its parse, then the views at its end.
    QString m_preparing;
    TaskHandle m_parse;
    bool m_parsing = false;
    bool m_tailPending = false;
};
