#pragma once

#include <QWidget>

// What covers the chat pane while a drag it takes hovers over it: a dashed, tinted
// rounded frame inset 10 points, and "Drop to attach" in a capsule at its centre.
// It takes no clicks; everything passes through to the pane.
//
// Object name: "dropOverlay".
class DropOverlay : public QWidget {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Drop to attach");

    explicit DropOverlay(QWidget *pane);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
