#pragma once

#include <QLabel>
#include <QString>

// A caption that embeds text from outside (a typed address, a server's message).
// QLabel wraps only at spaces, so one long unbroken word sets its minimum width and
// pushes the page wider than its window. This label wraps at spaces where it can
// and anywhere where it must, and it shortens the embedded part in the middle ("…")
// when the whole text would need more than a few lines, so a 5,000-character
// address still fits in a sheet. The text stays plain text, never markup.
//
// text() is the whole text (for accessibility and tests); shownText() is what is
// drawn at the current width.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    // `prefix` + `part` + `suffix`; only `part` is shortened.
    void setCaption(const QString &prefix, const QString &part, const QString &suffix = QString());
    // The whole text is the part that may be shortened.
    void setPlainCaption(const QString &text) { setCaption(QString(), text); }
    void clearCaption() { setCaption(QString(), QString()); }

    // At most this many lines; 3 unless set.
    void setMaximumLines(int lines);
    int maximumLines() const { return m_maxLines; }

    QString shownText() const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Fit {
        QString text;
        int height = 0;
    };
    // The text as it fits `textWidth` (the width inside the margins); cached per width.
    const Fit &fitTo(int textWidth) const;
    void invalidate();

    QString m_prefix;
    QString m_part;
    QString m_suffix;
    int m_maxLines = 3;

    mutable int m_cachedWidth = -1;
    mutable Fit m_cached;
};
