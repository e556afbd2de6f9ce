#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QMimeData;

// The composer's text field proper: plain text, no frame, no visible scroller,
// 6 points of inset above and below. Return belongs to its owner (ComposerTextView),
// a paste is offered to its owner first, and the placeholder is drawn inside it on
// one line, cut at the end.
class PasteAwareTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PasteAwareTextView(QWidget *parent = nullptr);

    // Asked first on every paste; true means the paste was handled.
    std::function<bool(const QMimeData *)> onPasteImage;
    // Asked for a pasted text of more than 100,000 characters; true means handled.
    std::function<bool(const QString &)> onPasteLargeText;
    // Return without Shift (outside input-method composition).
    std::function<void()> onReturn;

    const QString &placeholderString() const { return m_placeholder; }
    void setPlaceholderString(const QString &text);
    // Whether an input method is composing (marked text is pending).
    bool hasMarkedText() const { return m_marked; }

    static constexpr int verticalInset = 6;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_placeholder;
    bool m_marked = false;
    bool m_dropping = false;
};

// The composer's text field with its bindings: it shows and writes the composer text,
// sends on Return and breaks the line on Shift-Return, and grows with its text from
// 22 points to `maxHeight`, scrolling inside beyond that.
//
// Object name of the inner text view: "composerTextView".
class ComposerTextView : public QWidget {
    Q_OBJECT
public:
    struct Config {
        std::function<void(const QString &)> setText;  // the two-way binding's write side
        QString placeholder;
        std::function<void()> onSend;
        std::function<bool(const QMimeData *)> onPasteImage;
        std::function<bool(const QString &)> onPasteLargeText;
        std::function<void(bool)> onFocusChange;
        int maxHeight = 120;
    };

    static constexpr int minHeight = 22;

    explicit ComposerTextView(Config config, QWidget *parent = nullptr);

    // The binding's read side: an outside change of the text. Held back while an
    // input method composes, unless the text is cleared (a send), which also ends the
    // composition.
    void setText(const QString &text);
    QString text() const;
    void setPlaceholder(const QString &placeholder);
    QString placeholder() const;

    PasteAwareTextView *textView() const { return m_view; }

    // The text's height at `width`: its laid-out lines (one line when empty) plus
    // the insets above and below. One measurement is cached by width and text.
    int measureHeight(int width) const;
    // The height the field takes at `width`: the measurement within 22 and maxHeight;
    // none for a width of 0 or less.
    std::optional<int> heightFor(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void textEdited();
    void refit();

    Config m_config;
    PasteAwareTextView *m_view;
    bool m_applying = false;
    struct Cache {
        int width;
        QString text;
        int height;
    };
    mutable std::optional<Cache> m_cache;
};
