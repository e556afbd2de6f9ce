#pragma once

#include <QPlainTextEdit>

// A plain-text field that grows with its text from `minLines` to `maxLines` lines
// and scrolls beyond that, with a prompt shown while it is empty.
class GrowingTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    GrowingTextEdit(const QString &prompt, int minLines, int maxLines, QWidget *parent = nullptr);

    // Replaces the text unless it is the same (so the cursor stays while typing).
    void setTextIfDifferent(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int heightFor(int lines) const;
    void fit();

    int m_minLines;
    int m_maxLines;
};
