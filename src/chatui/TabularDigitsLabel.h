#pragma once

#include <QList>
#include <QString>
#include <QWidget>

// One line of text whose digits all take the width of the widest digit, each centred
// in its cell: a counting time keeps its place instead of shifting with every second,
// whichever face the desktop gives (Qt 6.4 cannot ask a font for its tabular
// figures). Other characters keep their own width. Plain text only.
class TabularDigitsLabel : public QWidget {
    Q_OBJECT
public:
    explicit TabularDigitsLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return m_text; }

    // Where each character of `text` starts, and (last) where the line ends.
    static QList<qreal> positions(const QFont &font, const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_text;
};
