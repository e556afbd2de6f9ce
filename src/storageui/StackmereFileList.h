#pragma once

#include "records/StackmereFile.h"
#include "ui/WidgetRowList.h"

#include <functional>

class QScrollArea;

// The files of a tab as rows on the widget-row list: widgets only for the rows in and
// near the viewport, so a list of 10,000 files costs what the dozen rows on screen
// cost. A row's height follows from its file alone (how many text lines it has), so
// positions are known without making rows; rows are kept by the file's identity
// while they stay near the viewport and updated in place. A row that leaves the
// viewport's neighbourhood is kept aside and given the next file that enters it, so a
// scroll makes no widgets. The rows' buttons are Tab stops, in the order the rows stand.
class StackmereFileList : public WidgetRowList {
    Q_OBJECT
public:
    using MakeRow = std::function<QWidget *(const StackmereFile &file, QWidget *parent)>;
    using UpdateRow = std::function<void(QWidget *row, const StackmereFile &file)>;

    static constexpr int spacing = 10;
    // Rows this far above and below the viewport exist too, so a scroll shows no gap.
    static constexpr int overscan = 400;

    StackmereFileList(QScrollArea *scroll, MakeRow make, UpdateRow update, QWidget *parent = nullptr);

    // A later file with the identity of an earlier one is left out.
    void setFiles(const QList<StackmereFile> &files);
    const QList<StackmereFile> &files() const { return m_files; }
    // Runs the update on every row that exists (busy and hover marks changed).
    void refreshRows() { updateWidgets(); }
    // The row of a file, while it exists.
    QWidget *rowFor(const QString &fileId) const { return widgetFor(fileId); }
    int liveRowCount() const { return liveCount(); }
    // Rows kept aside for files that come into view.
    int spareRowCount() const { return spareCount(); }

private:
    QList<StackmereFile> m_files;
};
