/*
 * Asks the user where to save a local file and copies it there, replacing an older file only when
 * the copy is complete. save() suggests a cleaned name, waits for the chooser and passes the
 * answer to copyReplacing(), whose result becomes the outcome. The chooser is a replaceable
 * function shared by the whole process, a file dialog unless a ScopedChooser has put another in
 * its place.
 */
#include "storageui/StackmereSavePanel.h"

#include "records/LocalFiles.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Bytes read at a time, which bounds the memory a copy needs whatever the file's size.
constexpr qint64 kChunk = 1'048'576;

// The name is taken by value because the coroutine still runs after the caller's expression is
// over.
QCoro::Task<std::optional<QString>> chooseWithDialog(QString suggestedName, QWidget *parent)
{
    // The dialog deletes itself on close and also goes with its parent, possibly while the
    // coroutine is suspended. The QPointer is therefore tested again after the wait.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, QStringLiteral("Save"));
    dialog->setObjectName(QStringLiteral("savePanel"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The dialog itself offers "Create Folder" and shows extensions as typed.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    dialog->setDirectory(folder);
    dialog->selectFile(suggestedName);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (result != QDialog::Accepted || !dialog)
        co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

// Returned by reference, so that ScopedChooser can replace the stored function in place.
StackmereSavePanel::Chooser &chooser()
{
    static StackmereSavePanel::Chooser current = chooseWithDialog;
    return current;
}

} // namespace

StackmereSavePanel::ScopedChooser::ScopedChooser(Chooser chooser_) : m_previous(std::move(chooser()))
{
    chooser() = std::move(chooser_);
}

// Puts back what was there at construction, so nested scopes must end in reverse order. Otherwise
// the inner one would reinstate a chooser whose scope is already over.
StackmereSavePanel::ScopedChooser::~ScopedChooser()
{
    chooser() = std::move(m_previous);
}

QCoro::Task<StackmereSavePanel::Outcome> StackmereSavePanel::save(QString localFile, QString suggestedName,
                                                                  QWidget *parent)
{
    // A copy held in the coroutine's frame: a ScopedChooser ending during the wait replaces the
    // shared function but not the one that is running.
    const Chooser choose = chooser();
    const QString offered = sanitizeFilename(suggestedName);
    const std::optional<QString> destination = co_await choose(offered, parent);
    if (!destination || destination->isEmpty())
        co_return Outcome::cancelled();
    co_return copyReplacing(localFile, *destination);
}

StackmereSavePanel::Outcome StackmereSavePanel::copyReplacing(const QString &localFile, const QString &destination)
{
    QFile source(localFile);
    if (!source.open(QIODevice::ReadOnly))
        return Outcome::failed();
    return copyReplacing(source, destination);
}

// The source must already be open for reading and is read from its current position.
StackmereSavePanel::Outcome StackmereSavePanel::copyReplacing(QIODevice &source, const QString &destination)
{
    // A folder (or anything else that is not a file) at the chosen place stays as it is.
    const QFileInfo target(destination);
    if (target.exists() && !target.isFile())
        return Outcome::failed();
    // Written beside the destination and renamed over it only once complete; a failed
    // copy leaves the old file untouched and nothing else behind.
    QSaveFile out(destination);
    // Without a temporary file beside the destination, open() fails. The fallback would write
    // straight into the old file and lose it if the copy broke off.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return Outcome::failed();
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        // A file of 2.5 MiB gives reads of 1, 1 and 0.5 MiB and then 0, which ends the loop. Only
        // the n bytes just read are written, as the rest of the buffer is uninitialized or left
        // from the round before.
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0) {
            // After cancelWriting(), commit() does not rename; it discards the temporary file.
            out.cancelWriting();
            out.commit();
            return Outcome::failed();
        }
        if (n == 0)
            break;
        // A short write counts as a failure, for instance on a full disk.
        if (out.write(buffer.constData(), n) != n) {
            out.cancelWriting();
            out.commit();
            return Outcome::failed();
        }
    }
    // The destination changes only here. Errors held back by buffering can surface at this point
    // too, so the result has to be checked.
    if (!out.commit())
        return Outcome::failed();
    return Outcome::saved(destination);
}
