#pragma once

#include "ui/InlineText.h"

#include <QLabel>
#include <QPointer>

#include <memory>

class QTextDocument;

// Text that wraps, can be selected with the mouse and never guesses at markup:
// plain text is shown as plain text, and styled inline text is turned into escaped
// rich text by this class alone. Its size hint is the width of its longest line (so
// that a short message keeps a narrow bubble) and the height at that width; it
// wraps to whatever narrower width it is given. Links are reported, never opened.
// It has no context menu of its own: a right click goes to the row around it.
// A word too long for the line breaks wherever it must, so nothing runs past the
// edge.
class SelectableText : public QLabel {
    Q_OBJECT
public:
    explicit SelectableText(QWidget *parent = nullptr);

    void setPlain(const QString &text);
    void setInline(const InlineText &text);

    // The characters shown, without styles.
    const QString &shownText() const { return m_plain; }
    const InlineText &inlineRuns() const { return m_runs; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

signals:
    void linkClicked(const QUrl &url);

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void render();
    qreal idealWidth() const;
    bool allowBreaksAnywhere() const;
    void syncLayout() const;
    // Heights are measured on a document of their own, laid out once per width, so
    // asking for sizes never makes the label lay its own text out again.
    int measureHeight(int width) const;
    QTextDocument *measuringDocument() const;
    void forgetMeasures();
    // Until the text is pointed at, selected or focused, it is drawn from the document
    // its height was measured on, so that showing it lays nothing out again.
    bool drawsMeasured() const;
    void setMeasuredWidth(qreal width) const;

    QString m_plain;
    InlineText m_runs;
    bool m_styled = false;
    mutable qreal m_ideal = -1;
    // The ideal width is an estimate: one of its lines is far wider than any screen.
    mutable bool m_farWide = false;
    mutable qreal m_charAdvance = 0;
    mutable qreal m_unwrappedHeight
        = -1;  // of the text with no line wrapped  // average, of the line measured for that estimate
    mutable QPointer<QTextDocument> m_document;
    mutable bool m_layoutPending = true;
    mutable std::unique_ptr<QTextDocument> m_measuring;
    mutable bool m_measuredWrap = true;
    // The text width the measuring document is laid out at (-1: unwrapped).
    mutable qreal m_measuredWidth = -2;
    // The label's own text has been laid out for the pointer, the keyboard or a selection.
    bool m_interacted = false;
    // The widths asked for lately and the height at each, newest last.
    mutable QList<QPair<int, int>> m_heights;
};
