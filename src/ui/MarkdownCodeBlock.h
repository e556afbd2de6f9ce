#pragma once

#include <QWidget>

class QScrollArea;
class SelectableText;

// A code block: the code exactly as stored, monospaced and never wrapped, on a faint
// rounded background that fills the width, 10 points of padding around it. A line
// wider than the block is reached by scrolling sideways: a thin scroll bar under the
// code, the wheel's horizontal delta, or Shift and the wheel.
class MarkdownCodeBlock : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownCodeBlock(QWidget *parent = nullptr);

    void setCode(const QString &code);
    SelectableText *text() const { return m_text; }
    QScrollArea *scroller() const { return m_scroller; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fit();
    void styleBar();

    QScrollArea *m_scroller;
    SelectableText *m_text;
};
