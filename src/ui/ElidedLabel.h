#pragma once

#include <QWidget>

// One line of plain text that is cut with an ellipsis when it does not fit, for
// names and details from outside (a 300-character name, a name with line breaks).
// The whole text shows as the tooltip while it is cut.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    ElidedLabel(const QString &text, QWidget *parent = nullptr);

    // The text as given (shown through oneLine: breaks become spaces, direction isolated).
    const QString &text() const { return m_text; }
    void setText(const QString &text);
    void setColor(const QColor &color);
    // Where the cut goes: Qt::ElideRight by default, Qt::ElideMiddle keeps the extension.
    void setElideMode(Qt::TextElideMode mode);
    // What is drawn now, ellipsis included.
    QString shownText() const;
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshTooltip();

    int lineWidth() const;

    QString m_text;
    QString m_line;
    // Laid out once per text, font and width, not at every paint.
    mutable int m_lineWidth = -1;
    mutable QString m_shown;
    mutable int m_shownFor = -1;
    QColor m_color;
    Qt::TextElideMode m_mode = Qt::ElideRight;
};
