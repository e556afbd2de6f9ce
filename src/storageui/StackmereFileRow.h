#pragma once

#include "records/StackmereFile.h"
#include "ui/Glass.h"

#include <QDateTime>
#include <QPointer>

#include <optional>

class BusyIndicator;
class ElidedLabel;
class QLabel;
class StackmereVisibilityBadge;

// One stored file as a row on glass: its symbol, its name with the visibility badge,
// a detail line of size and date, where it comes from, and at its end the caller's
// trailing view, or a spinner while the file is busy. The row keeps no state of its
// own; what a click, a hover, a right click or a drag does is the caller's (it
// listens to the signals below). The whole rectangle takes clicks.
//
// Object names: "fileRow", "fileRowName", "fileRowDetail", "fileRowLocation",
// "fileRowSpinner"; the badge is "visibilityBadge".
class StackmereFileRow : public GlassPanel {
    Q_OBJECT
public:
    // Size and date label, those present and not empty, joined by " · "; none when
    // neither is.
    static std::optional<QString> detailText(const StackmereFile &file,
                                             const QDateTime &now = QDateTime::currentDateTime());
    // The row's height for a file: the name, with or without the detail line and
    // the location line.
    static int heightFor(const StackmereFile &file);
    static int heightFor(bool hasDetail, bool hasLocation);
    static bool hasDetailLine(const StackmereFile &file);

    StackmereFileRow(const StackmereFile &file, bool busy, QWidget *trailing, QWidget *parent = nullptr);

    const StackmereFile &file() const { return m_file; }
    void setFile(const StackmereFile &file);
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    QWidget *trailing() const { return m_trailing; }

    QString nameText() const;
    std::optional<QString> shownDetail() const;
    std::optional<QString> shownLocation() const;

signals:
    void clicked();
    void hoverChanged(bool hovering);
    void contextMenuRequested(const QPoint &globalPosition);
    void dragRequested();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void refreshDetail();

    StackmereFile m_file;
    bool m_busy = false;
    QLabel *m_icon;
    ElidedLabel *m_name;
    StackmereVisibilityBadge *m_badge;
    ElidedLabel *m_detail;
    ElidedLabel *m_location;
    QWidget *m_spinnerFrame;
    BusyIndicator *m_spinner;
    QPointer<QWidget> m_trailing;
    std::optional<QPoint> m_pressedAt;
    QPoint m_pressedAtGlobal;
};
