/*
 * Feeds a list of files to the generic widget-row list as identities and heights, and makes or
 * updates the widgets through the caller's two functions. The base class works with row numbers,
 * which the delegate turns into files by looking them up in m_files. The rows given to setRows()
 * and m_files must therefore stay parallel, entry for entry.
 */
#include "storageui/StackmereFileList.h"

#include "storageui/StackmereFileRow.h"

#include <QSet>

namespace {

WidgetRowList::Options fileListOptions()
{
    WidgetRowList::Options options;
    options.gap = StackmereFileList::spacing;
    options.overscan = StackmereFileList::overscan;
    options.recycle = true;
    options.hoverFollowsScroll = true;
    return options;
}

}  // namespace

// The delegate captures this while the base class is being built, before m_files exists, so
// neither function may run until construction is over. Both read the file at call time and so see
// the list as it is then.
StackmereFileList::StackmereFileList(QScrollArea *scroll, MakeRow make, UpdateRow update, QWidget *parent)
    : WidgetRowList(scroll, fileListOptions(),
                    Delegate{[this, make = std::move(make)](int row) { return make(m_files.at(row), this); },
                             [this, update = std::move(update)](QWidget *widget, int row) {
                                 update(widget, m_files.at(row));
                             }},
                    parent)
{
    setObjectName(QStringLiteral("fileList"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StackmereFileList::setFiles(const QList<StackmereFile> &files)
{
    // Heights by kind of row, worked out once per list rather than once per file.
    const int heights[2][2] = {{StackmereFileRow::heightFor(false, false), StackmereFileRow::heightFor(false, true)},
                               {StackmereFileRow::heightFor(true, false), StackmereFileRow::heightFor(true, true)}};
    QList<StackmereFile> kept;
    kept.reserve(files.size());
    QList<Row> rows;
    rows.reserve(files.size());
    // Identities must be unique, as rows are looked up by them. Files A, B, A come out as A, B,
    // with the first A's data; a skipped file is left out of both lists, which keeps them
    // parallel.
    QSet<QString> seen;
    for (const StackmereFile &file : files) {
        QString id = file.id();
        if (seen.contains(id))
            continue;
        seen.insert(id);
        // The two booleans serve as indices: a file with a size but no location takes
        // heights[1][0].
        const int h = heights[StackmereFileRow::hasDetailLine(file)][file.locationLabel().has_value()];
        rows.append(Row{std::move(id), h, false, true});
        kept.append(file);
    }
    // The files are replaced before the rows, so that a row made or updated from within setRows()
    // reads its file from the new list.
    m_files = std::move(kept);
    setRows(std::move(rows));
}
