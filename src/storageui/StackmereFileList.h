#pragma once

#include "records/StackmereFile.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;

// The files of a tab as rows inside a scroll area, with widgets only for the rows
// in and near the viewport: a list of 10,000 files costs what the dozen rows on
// screen cost. A row's height follows from its file alone (how many text lines it
// has), so positions are known without making rows; rows are kept by the file's
// identity while they stay near the viewport and updated in place. A row that
// leaves the viewport's neighbourhood is kept aside and given the next file that
// enters it, so a scroll makes no widgets, and a row that stays is not touched.
class StackmereFileList : public QWidget {
    Q_OBJECT
public:
    using MakeRow = std::function<QWidget *(const StackmereFile &file, QWidget *parent)>;
    using UpdateRow = std::function<void(QWidget *row, const StackmereFile &file)>;

    static constexpr int spacing = 10;
    // Rows this far above and below the viewport exist too, so a scroll shows no gap.
    static constexpr int overscan = 400;

    StackmereFileList(QScrollArea *scroll, MakeRow make, UpdateRow update, QWidget *parent = nullptr);
    ~StackmereFileList() override;

    // A later file with the identity of an earlier one is left out.
    void setFiles(const QList<StackmereFile> &files);
    const QList<StackmereFile> &files() const { return m_files; }
    // Runs the update on every row that exists (busy and hover marks changed).
    void refreshRows();
    // The row of a file, while it exists.
    QWidget *rowFor(const QString &fileId) const { return m_live.value(fileId); }
    int liveRowCount() const { return int(m_live.size()); }
    // Rows kept aside for files that come into view.
    int spareRowCount() const { return int(m_spare.size()); }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutVisible();

    QPointer<QScrollArea> m_scroll;
    QPointer<QWidget> m_viewport;
    QPointer<QWidget> m_content;
    MakeRow m_make;
    UpdateRow m_update;
    QList<StackmereFile> m_files;
    QList<int> m_tops;
    QList<int> m_heights;
    int m_total = 0;
    QHash<QString, QWidget *> m_live;
    QList<QWidget *> m_spare;
    // Set when the files changed: rows that stay are updated at the next placing.
    bool m_refreshLive = false;
};
