#pragma once

#include <QString>
#include <QWidget>

class BusyIndicator;
class NavigationBar;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// The frame of every background-work view: a navigation bar, an optional search
// field under it, the scrolling list of sections, and a progress indicator that can
// lie centred over the list. The view's sections go into `sections()`.
class SheetPage : public QWidget {
    Q_OBJECT
public:
    explicit SheetPage(const QString &title, QWidget *parent = nullptr);

    NavigationBar *navigationBar() const { return m_bar; }
    QVBoxLayout *sections() const { return m_sections; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // A search field under the bar with a prompt; made on first use.
    QLineEdit *searchField(const QString &prompt);
    // The progress indicator over the list.
    void setOverlayBusy(bool busy);
    bool overlayBusy() const;

    // Closes the sheet that holds this view, if any.
    void dismiss();

signals:
    // The view asked to close (its own Done or Cancel, or a finished form).
    void dismissRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeOverlay();

    NavigationBar *m_bar;
    QVBoxLayout *m_top;
    QLineEdit *m_search = nullptr;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QVBoxLayout *m_sections;
    BusyIndicator *m_overlay;
};
