#pragma once

#include "ui/InlineText.h"
#include "ui/SegmentedText.h"

#include <QUrl>
#include <QWidget>

#include <optional>

// The styled text of one very long paragraph, drawn in pieces (SegmentedText) so that
// showing it lays out only what is in view: a label lays out all of a paragraph the
// moment it is asked its height. For the user it reads like the selectable label of
// shorter paragraphs: selection with the mouse (across pieces too), Ctrl+A and copy,
// links that are reported when clicked (or, once the text has the keyboard, reached
// with Tab and opened with Return), never opened here, the pointing hand over them,
// no context menu of its own and no Tab stop; a word too long for a line breaks
// where it must. Its accessible text is the whole paragraph.
// Sent up a paragraph's parents, until one accepts it, when a piece drawn across the
// top of what it paints turned out taller or shorter than counted: the text from `y`
// down (in the paragraph's coordinates) moved by `delta`, and the change lies above
// `y`. A scrolling list moves its position with the change when `y` is at or above
// the top of its view, so that what the user reads stays put.
class HeightShiftEvent : public QEvent {
public:
    HeightShiftEvent(QWidget *source, int y, int delta);
    static QEvent::Type eventType();
    QWidget *source() const { return m_source; }
    int y() const { return m_y; }
    int delta() const { return m_delta; }

private:
    QWidget *m_source;
    int m_y;
    int m_delta;
};

class MarkdownParagraph : public QWidget {
    Q_OBJECT
public:
    // Paragraphs with more characters than this are drawn by this view.
    static constexpr int longerThan = 40000;

    explicit MarkdownParagraph(QWidget *parent = nullptr);

    void setInline(const InlineText &text);
    const QString &shownText() const { return m_plain; }
    const InlineText &inlineRuns() const { return m_runs; }

    QString selectedText() const;
    bool hasSelectedText() const { return m_anchor != m_cursor; }
    void setSelection(int start, int length);

    // Where the character at `position` is drawn, in the view's coordinates; lays out
    // its piece at the view's width.
    QRectF characterRect(int position);
    // True when every piece is laid out at the view's width (the height is exact).
    bool allLaidOut() const { return m_text.allLaidOut(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void linkClicked(const QUrl &url);
    void linkHovered(const QString &link);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Tab and Shift+Tab go from link to link while the text has the keyboard, as in a
    // label; past the last one the keyboard moves on.
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    int positionAt(const QPointF &point);
    // The link under `point`, if any: the character there must be drawn under it.
    std::optional<QUrl> linkAt(const QPointF &point);

    struct Link {
        int start;
        int end;
        QUrl url;
    };
    mutable SegmentedText m_text;
    QString m_plain;
    InlineText m_runs;
    QList<Link> m_links;
    int m_anchor = 0;
    int m_cursor = 0;
    bool m_selecting = false;
    bool m_dragged = false;
    std::optional<QUrl> m_pressedLink;
    QString m_hovered;
    int m_focusedLink = -1;
};
