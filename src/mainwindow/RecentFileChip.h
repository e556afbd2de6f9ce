#pragma once

#include "records/StackmereFile.h"

#include <QAbstractButton>

#include <optional>

class BusyIndicator;

// One stored file in the recent-files strip: its symbol (a spinner while the
// previewer opens it), its name and its upload date, on glass, at most 180 wide.
// A click opens it; a drag reports itself to the strip.
//
// Object name: "recentFileChip" (property "fileId"); spinner "chipSpinner".
class RecentFileChip : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 180;

    RecentFileChip(StackmereFile file, bool busy, QWidget *parent = nullptr);

    const StackmereFile &file() const { return m_file; }
    bool busy() const { return m_busy; }
    // The date line as shown, or none.
    const std::optional<QString> &dateText() const { return m_date; }
    void setBusy(bool busy);
    // The help text: the name, then " — " and where it comes from when it says.
    static QString helpText(const StackmereFile &file);

    QSize sizeHint() const override;

signals:
    void dragStarted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void refreshDate();

    StackmereFile m_file;
    bool m_busy;
    QString m_name;
    std::optional<QString> m_date;
    BusyIndicator *m_spinner = nullptr;
    std::optional<QPoint> m_pressAt;
};
