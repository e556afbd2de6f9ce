#pragma once

#include <QDialog>
#include <QSize>

class NavigationBar;

// A sheet of the background-work screens: a window-modal dialog over its owner's
// window, opened with open(), holding one view (which brings its own navigation bar)
// and deleting itself when closed.
class BackgroundSheet : public QDialog {
    Q_OBJECT
public:
    // Puts `content` in a new sheet over `owner`'s window; not shown yet.
    BackgroundSheet(QWidget *owner, QWidget *content, const QSize &minimum, const char *objectName);

    QWidget *content() const { return m_content; }

    // Makes, sizes and opens a sheet.
    static BackgroundSheet *present(QWidget *owner, QWidget *content, const QSize &minimum, const char *objectName);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *m_content;
};
