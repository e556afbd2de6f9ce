#include "files/StackmereSavePanel.h"

#include "records/LocalFiles.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

#include <coroutine>
#include <memory>
#include <utility>

namespace {

constexpr qint64 kChunk = 1'048'576;

// Resumes its coroutine once the dialog has given its answer or gone away with its
// parent, always from the event loop (never inside the parent's destructor).
class DialogEnd {
public:
    struct State {
        bool ended = false;
        std::optional<QString> chosen;
        std::coroutine_handle<> waiter;

        void end()
        {
            if (ended)
                return;
            ended = true;
            if (const std::coroutine_handle<> waiting = std::exchange(waiter, {}))
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        }
    };

    explicit DialogEnd(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {}
    bool await_ready() const noexcept { return m_state->ended; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { m_state->waiter = waiter; }
    std::optional<QString> await_resume() const { return m_state->chosen; }

private:
    std::shared_ptr<State> m_state;
};

QCoro::Task<std::optional<QString>> chooseWithDialog(QString suggestedName, QWidget *parent)
{
    auto *dialog = new QFileDialog(parent, QStringLiteral("Save"));
    dialog->setObjectName(QStringLiteral("savePanel"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The dialog itself offers "Create Folder" and shows extensions as typed.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    dialog->setDirectory(folder);
    dialog->selectFile(suggestedName);
    // The choice is read while the dialog still exists, in the signal itself; the
    // dialog goes afterwards. A dialog that goes with its parent ends as cancelled.
    auto state = std::make_shared<DialogEnd::State>();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, state](int result) {
        if (result == QDialog::Accepted) {
            const QStringList chosen = dialog->selectedFiles();
            if (!chosen.isEmpty() && !chosen.first().isEmpty())
                state->chosen = chosen.first();
        }
        state->end();
        dialog->deleteLater();
    });
    QObject::connect(dialog, &QObject::destroyed, [state] { state->end(); });
    dialog->open();
    co_return co_await DialogEnd(state);
}

StackmereSavePanel::Chooser &chooser()
{
    static StackmereSavePanel::Chooser current = chooseWithDialog;
    return current;
}

}  // namespace

StackmereSavePanel::ScopedChooser::ScopedChooser(Chooser chooser_)
    : m_previous(std::move(chooser()))
{
    chooser() = std::move(chooser_);
}

StackmereSavePanel::ScopedChooser::~ScopedChooser()
{
    chooser() = std::move(m_previous);
}

QCoro::Task<StackmereSavePanel::Outcome> StackmereSavePanel::save(QString localFile, QString suggestedName,
                                                                  QWidget *parent)
{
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

StackmereSavePanel::Outcome StackmereSavePanel::copyReplacing(QIODevice &source, const QString &destination)
{
    // A folder (or anything else that is not a file) at the chosen place stays as it is.
    const QFileInfo target(destination);
    if (target.exists() && !target.isFile())
        return Outcome::failed();
    // Written beside the destination and renamed over it only once complete; a failed
    // copy leaves the old file untouched and nothing else behind.
    QSaveFile out(destination);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return Outcome::failed();
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0) {
            out.cancelWriting();
            out.commit();
            return Outcome::failed();
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            out.cancelWriting();
            out.commit();
            return Outcome::failed();
        }
    }
    if (!out.commit())
        return Outcome::failed();
    return Outcome::saved(destination);
}
