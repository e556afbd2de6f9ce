/*
 * Keeps a text field as tall as its text: a change of the document's size runs fit, which clamps
 * the line count and fixes the widget's height, and sizeHint passes that height on to the layout.
 */
#include "ui/GrowingTextEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>

#include <algorithm>

GrowingTextEdit::GrowingTextEdit(const QString &prompt, int minLines, int maxLines, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_minLines(minLines)
    , m_maxLines(maxLines)
{
    setPlaceholderText(prompt);
    setAccessibleName(prompt);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(2);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &GrowingTextEdit::fit);
    // Sizes the field now rather than at the first change of its text.
    fit();
}

void GrowingTextEdit::setTextIfDifferent(const QString &text)
{
    // Setting the text would also clear the undo history.
    if (toPlainText() != text)
        setPlainText(text);
}

int GrowingTextEdit::heightFor(int lines) const
{
    const QFontMetrics metrics(font());
    // With a line spacing of 17, the margin of 2 and no frame, three lines take 51 + 4 + 0 + 4 =
    // 59 pixels.
    return lines * metrics.lineSpacing() + int(2 * document()->documentMargin()) + 2 * frameWidth() + 4;
}

// Needs m_minLines <= m_maxLines, since std::clamp is undefined otherwise.
void GrowingTextEdit::fit()
{
    // The plain text layout counts visual lines in its document size.
    const int lines = std::clamp(int(document()->documentLayout()->documentSize().height()), m_minLines, m_maxLines);
    const int height = heightFor(lines);
    if (height != this->height()) {
        setFixedHeight(height);
        updateGeometry();
    }
}

QSize GrowingTextEdit::sizeHint() const
{
    return QSize(QPlainTextEdit::sizeHint().width(), height());
}

QSize GrowingTextEdit::minimumSizeHint() const
{
    return QSize(60, heightFor(m_minLines));
}
