/*
 * Works out what the storage window shows and carries out what its user asks of a file: preview,
 * save, share, link, delete, drag and upload. Files, load state and upload jobs stay in the store
 * and are looked up for the current scope when needed, while this object holds the window's own
 * state, such as the tab, the quota, the marked rows and the pending dialogs, and announces
 * changes by signal. Longer work runs as coroutines that take the scope first, hold the model
 * through a QPointer and test that pointer after an await before touching it again. Uploads first
 * become a staged copy, and the uploader gets that copy if the same account is still signed in.
 */
#include "api/StorageClient.h"
#include "storageui/StackmereViewModel.h"

#include "session/AppState.h"
#include "base/FileCopy.h"
#include "base/Iso8601.h"
#include "base/Notices.h"
#include "base/Observable.h"
#include "base/CurrentException.h"
#include "base/Paths.h"
#include "base/UuidText.h"
#include "chat/ChatStore.h"
#include "records/LocalFiles.h"
#include "storageui/StorageuiLog.h"
#include "ui/OffThread.h"
#include "files/StackmereDragItem.h"
#include "files/StackmereFileHelpers.h"
#include "files/StackmereSavePanel.h"
#include "storageui/StackmereStaging.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeDatabase>

using Kind = StackmereError::Kind;
using JobState = StackmereUploader::JobState;
using FileTab = StackmereViewModel::FileTab;

namespace {

// Whether `scope` still belongs to the account and customer signed in now: work that
// awaited across a sign-out must not go on under the old account.
bool stillSignedInto(const StackmereStore &store, const StackmereScope &scope)
{
    // Asks the store for a scope with the same role and compares the account and customer alone.
    // Choosing another Tovrin during the work therefore doesn't stop it; a sign-out or a change of
    // account does.
    const std::optional<StackmereScope> now = store.scope(scope.roleId);
    return now && now->accountId == scope.accountId && now->customerId == scope.customerId;
}

// Removes the folder a staged copy was made in (only one inside our staging folder).
void removeStagedFolder(const QString &staged)
{
    // The removal is recursive and takes everything beside the staged file too, so both tests come
    // first: the folder must exist and must lie inside the staging root. Otherwise nothing is
    // touched.
    const QString folder = QFileInfo(staged).absolutePath();
    if (QFileInfo(folder).isDir() && StackmereUploader::liesInside(folder, StackmereUploader::stagingRoot()))
        QDir(folder).removeRecursively();
}

// Removes the folders above a staged copy's folder that are empty now, up to (not
// including) the staging folder itself.
void removeEmptiedStagingParents(const QString &staged)
{
    // Starts one level above the copy's own folder: for root/a/b/photo.png the first candidate is
    // root/a. rmdir removes nothing but an empty folder, so the climb ends at the first one
    // another upload still uses. The slash added to the root keeps a sibling such as "root2" from
    // passing as a folder inside it.
    const QString root = QFileInfo(StackmereUploader::stagingRoot()).absoluteFilePath();
    QString folder = QFileInfo(QFileInfo(staged).absolutePath()).absolutePath();
    while (folder.size() > root.size() && folder.startsWith(root + QLatin1Char('/'))
           && StackmereUploader::liesInside(folder, StackmereUploader::stagingRoot()) && QDir().rmdir(folder))
        folder = QFileInfo(folder).absolutePath();
}

// How a staging copy ended.
struct Copied {
    // The reason in failure is looked at when ok is false; a successful copy leaves it unread.
    bool ok = false;
    CopyFailure failure = CopyFailure::none;
};

// A permission the file doesn't carry counts as refused, so sharing, linking and deleting are
// offered only where the file says yes.
bool flag(const std::optional<bool> &value)
{
    return value.value_or(false);
}

// Takes what follows the last dot: "Report.DOCX" gives "docx" and "a.tar.gz" gives "gz". A name
// with no dot, or one ending in a dot, gives an empty string.
QString lowerExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

}  // namespace

// The result refers into this GroupedFiles, so it must not be kept longer than the group it came
// from. The return after the switch covers a value outside the enum.
const QList<StackmereFile> &StackmereViewModel::GroupedFiles::of(FileTab tab) const
{
    switch (tab) {
    case FileTab::mine:
        return mine;
    case FileTab::shared:
        return shared;
    case FileTab::legacy:
        return legacy;
    case FileTab::other:
        return other;
    }
    return mine;
}

// Entries are lower case and without a dot, because the menu compares them with the result of
// lowerExtension. An entry such as ".DOCX" would never match.
const QStringList &StackmereViewModel::pdfPreviewExtensions()
{
    static const QStringList extensions{QStringLiteral("docx"), QStringLiteral("doc"), QStringLiteral("pptx"),
                                        QStringLiteral("ppt")};
    return extensions;
}

// The cancel flag is held by shared pointer because staging copies run off the main thread and can
// still be reading it after this object is gone.
StackmereViewModel::StackmereViewModel(AppState &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_previewer(new StackmerePreviewer(&app.api(), this))
    , m_stagingCancel(std::make_shared<FileWorkCancel>())
{
    watch();
    // The load time the window first shows does not fetch the quota; a later change does.
    m_seenScopeKey = scopeKey();
    m_seenLoadedAt = scopeState().loadedAt;
}

StackmereViewModel::~StackmereViewModel()
{
    // Tells running staging copies to stop. Their coroutines then find the model gone and remove
    // what they had staged.
    m_stagingCancel->cancel();
}

StackmereStore &StackmereViewModel::store() const
{
    return m_app.stackmere();
}

// Whatever can alter the scope or its state leads to one slot, which reads the present values
// itself and takes nothing from the signal, so the order in which these signals arrive doesn't
// matter. The previewer's busy mark, error and toast are taken over into this model's own signals,
// so the view has one place to listen to.
void StackmereViewModel::watch()
{
    StackmereStore &files = store();
    connect(&files, &StackmereStore::statesChanged, this, &StackmereViewModel::scopeMayHaveChanged);
    connect(&files, &StackmereStore::accountIdChanged, this, &StackmereViewModel::scopeMayHaveChanged);
    connect(&files, &StackmereStore::canonicalCustomerIdChanged, this, &StackmereViewModel::scopeMayHaveChanged);
    connect(&files.uploader(), &StackmereUploader::jobsChanged, this, &StackmereViewModel::uploadsChanged);
    connect(&m_app, &AppState::rolesChanged, this, &StackmereViewModel::scopeMayHaveChanged);
    connect(&m_app.chatStore(), &ChatStore::selectedRoleIdChanged, this, &StackmereViewModel::scopeMayHaveChanged);
    connect(m_previewer, &StackmerePreviewer::busyIdChanged, this, &StackmereViewModel::rowMarksChanged);
    connect(m_previewer, &StackmerePreviewer::errorChanged, this, &StackmereViewModel::showPreviewerFailure);
    connect(m_previewer, &StackmerePreviewer::toastChanged, this, &StackmereViewModel::showPreviewerToast);
}

void StackmereViewModel::scopeMayHaveChanged()
{
    const std::optional<QString> key = scopeKey();
    const std::optional<QDateTime> loadedAt = scopeState().loadedAt;
    // A new load of the shown scope, or a switch to a scope loaded at another time
    // (or never): the quota is fetched again.
    const bool reload = loadedAt != m_seenLoadedAt;
    m_seenScopeKey = key;
    // Stored before changed() goes out: if a slot leads back here, the load time already matches
    // and no second quota request starts.
    m_seenLoadedAt = loadedAt;
    emit changed();
    if (reload)
        detach(runQuota(this));
}

// Link expiry texts take the time from here, so a function set in m_now fixes both the fallback
// expiry and what counts as today.
QDateTime StackmereViewModel::now() const
{
    return m_now ? m_now() : QDateTime::currentDateTime();
}

// ----------------------------------------------------------------- state fields

void StackmereViewModel::setTab(FileTab tab)
{
    setIfChanged(this, m_tab, std::move(tab), &StackmereViewModel::changed);
}

// An equal quota is dropped silently. A different one sends two signals, quotaChanged() for the
// quota itself and changed() for whatever redraws on general state.
void StackmereViewModel::setQuota(std::optional<SMQuota> quota)
{
    if (quota == m_quota)
        return;
    m_quota = std::move(quota);
    emit quotaChanged();
    emit changed();
}

void StackmereViewModel::setBusyFileId(std::optional<QString> id)
{
    setIfChanged(this, m_busyFileId, std::move(id), &StackmereViewModel::rowMarksChanged);
}

void StackmereViewModel::setShareTarget(std::optional<StackmereFile> file)
{
    setIfChanged(this, m_shareTarget, std::move(file), &StackmereViewModel::shareTargetChanged);
}

void StackmereViewModel::setLinkTarget(std::optional<StackmereFile> file)
{
    setIfChanged(this, m_linkTarget, std::move(file), &StackmereViewModel::linkTargetChanged);
}

void StackmereViewModel::setDeleteTarget(std::optional<StackmereFile> file)
{
    setIfChanged(this, m_deleteTarget, std::move(file), &StackmereViewModel::deleteTargetChanged);
}

void StackmereViewModel::setLinkCreated(std::optional<CreatedLink> link)
{
    setIfChanged(this, m_linkCreated, std::move(link), &StackmereViewModel::linkCreatedChanged);
}

void StackmereViewModel::setFailure(std::optional<StackmereFailure> failure)
{
    setIfChanged(this, m_failure, std::move(failure), &StackmereViewModel::failureChanged);
}

void StackmereViewModel::setToast(std::optional<QString> toast)
{
    setIfChanged(this, m_toast, std::move(toast), &StackmereViewModel::toastChanged);
}

void StackmereViewModel::setShowPhotoPicker(bool show)
{
    setIfChanged(this, m_showPhotoPicker, std::move(show), &StackmereViewModel::showPhotoPickerChanged);
}

void StackmereViewModel::setShowFileImporter(bool show)
{
    setIfChanged(this, m_showFileImporter, std::move(show), &StackmereViewModel::showFileImporterChanged);
}

// Reported through uploadsChanged(), as the uploader's job changes are, because the uploads menu
// label is made from both counts.
void StackmereViewModel::setPreparingCount(int count)
{
    setIfChanged(this, m_preparingCount, std::move(count), &StackmereViewModel::uploadsChanged);
}

void StackmereViewModel::setDropTargeted(bool targeted)
{
    setIfChanged(this, m_dropTargeted, std::move(targeted), &StackmereViewModel::dropTargetedChanged);
}

void StackmereViewModel::setShowRoleHint(bool show)
{
    setIfChanged(this, m_showRoleHint, std::move(show), &StackmereViewModel::showRoleHintChanged);
}

// ----------------------------------------------------------------- derived values

std::optional<StackmereScope> StackmereViewModel::scope() const
{
    // Callers tell three cases apart. No scope means the sign-in page; a scope with an empty
    // roleId means no Tovrin is chosen, so files can be listed but uploads and the quota are held
    // back; a filled roleId allows everything.
    const std::optional<Role> role = m_app.selectedRole();
    return store().scope(role ? std::optional<QString>(role->roleId) : std::nullopt);
}

std::optional<QString> StackmereViewModel::scopeKey() const
{
    const std::optional<StackmereScope> s = scope();
    if (!s)
        return std::nullopt;
    return StackmereStore::scopeKey(*s);
}

// Without a scope this is a default state, so callers can read it without testing for a scope
// first. It is returned by value: a caller that needs several fields to agree should take it once,
// as listArea() and banner() do.
StackmereStore::ScopeState StackmereViewModel::scopeState() const
{
    const std::optional<StackmereScope> s = scope();
    return s ? store().state(*s) : StackmereStore::ScopeState();
}

QList<StackmereUploader::Job> StackmereViewModel::scopeJobs() const
{
    const std::optional<StackmereScope> s = scope();
    return s ? store().uploader().jobsInScope(*s) : QList<StackmereUploader::Job>();
}

// Counts jobs the uploader already knows and is still working on. Files still being copied into
// staging have no job yet and are counted in m_preparingCount instead.
int StackmereViewModel::activeUploadCount() const
{
    int count = 0;
    for (const StackmereUploader::Job &job : scopeJobs()) {
        if (job.state == JobState::preparing || job.state == JobState::uploading || job.state == JobState::verifying)
            ++count;
    }
    return count;
}

// The comparison is exact and case-sensitive. A missing or unknown visibility goes to "other", so
// no file vanishes from the window, and files keep their incoming order within a group.
StackmereViewModel::GroupedFiles StackmereViewModel::group(const QList<StackmereFile> &files)
{
    GroupedFiles groups;
    for (const StackmereFile &file : files) {
        const QString raw = file.visibilityRaw.value_or(QString());
        if (raw == QLatin1String("private"))
            groups.mine.append(file);
        else if (raw == QLatin1String("shared"))
            groups.shared.append(file);
        else if (raw == QLatin1String("legacy"))
            groups.legacy.append(file);
        else
            groups.other.append(file);
    }
    return groups;
}

StackmereViewModel::GroupedFiles StackmereViewModel::groupedFiles() const
{
    return group(scopeState().files);
}

// "Other" is a tab only while it has files, so when its last file goes the first tab is shown in
// its place. The stored choice isn't changed: if such a file comes back, the user is on "Other"
// again.
FileTab StackmereViewModel::effectiveTab(FileTab tab, const GroupedFiles &groups)
{
    if (tab == FileTab::other && groups.other.isEmpty())
        return FileTab::mine;
    return tab;
}

FileTab StackmereViewModel::effectiveTab() const
{
    return effectiveTab(m_tab, groupedFiles());
}

// The first three tabs stay even when empty. The test for the fourth must stay the same as in
// effectiveTab(), or the selected tab could be one that isn't offered.
QList<FileTab> StackmereViewModel::visibleTabs() const
{
    QList<FileTab> tabs{FileTab::mine, FileTab::shared, FileTab::legacy};
    if (!groupedFiles().other.isEmpty())
        tabs.append(FileTab::other);
    return tabs;
}

QString StackmereViewModel::tabLabel(FileTab tab, int count)
{
    const QString number = QString::number(count);
    switch (tab) {
    case FileTab::mine:
        return QStringLiteral("My files (") + number + QLatin1Char(')');
    case FileTab::shared:
        return QStringLiteral("Shared with me (") + number + QLatin1Char(')');
    case FileTab::legacy:
        return QStringLiteral("Legacy shared (") + number + QLatin1Char(')');
    case FileTab::other:
        return QStringLiteral("Other (") + number + QLatin1Char(')');
    }
    return {};
}

StackmereViewModel::ListArea StackmereViewModel::listArea() const
{
    if (!scope())
        return ListArea::signIn;
    const StackmereStore::ScopeState state = scopeState();
    // The full-page states are used only when there is nothing at all to show. If an upload starts
    // during the first load, its job makes this false and the list page appears, so the upload
    // rows can be seen; if that load then fails, the error is shown by banner().
    const bool nothing = !state.hasLoaded() && state.files.isEmpty() && scopeJobs().isEmpty();
    if (state.isLoading && nothing)
        return ListArea::loading;
    if (state.error && nothing)
        return ListArea::loadError;
    return ListArea::list;
}

StackmereViewModel::EmptyContent StackmereViewModel::tabEmptyState(FileTab tab) const
{
    switch (tab) {
    case FileTab::mine: {
        const std::optional<StackmereScope> s = scope();
        const bool noTovrin = s && s->roleId.isEmpty();
        return {QStringLiteral("No files yet"), QStringLiteral("tray"),
                noTovrin ? QStringLiteral("Select a Tovrin in the sidebar to upload files, or they'll appear here "
                                          "when your Tovrin saves them.")
                         : QStringLiteral("Drop files here or use File Uploads, and they'll also appear when your "
                                          "Tovrin saves them.")};
    }
    case FileTab::shared:
        return {QStringLiteral("Nothing shared with you"), QStringLiteral("person.2"),
                QStringLiteral("Files teammates share with you will show up here.")};
    case FileTab::legacy:
        return {QStringLiteral("No legacy files"), QStringLiteral("archivebox"),
                QStringLiteral("Files from your workspace's shared storage appear here.")};
    case FileTab::other:
        return {QStringLiteral("No files"), QStringLiteral("tray"), std::nullopt};
    }
    return {};
}

// "No files yet" is a claim about a list that was received, so it needs a finished load and no
// current error.
bool StackmereViewModel::showsTabEmptyState() const
{
    const StackmereStore::ScopeState state = scopeState();
    return state.hasLoaded() && !state.error;
}

// This decides what the error button offers, errorActionText() what it says and
// performErrorAction() what it does. A new action has to be added to all three.
StackmereViewModel::ErrorAction StackmereViewModel::errorAction(const StackmereError &error)
{
    switch (recoveryFor(error)) {
    case StackmereRecovery::signIn:
        return ErrorAction::signIn;
    case StackmereRecovery::refresh:
        return ErrorAction::refresh;
    case StackmereRecovery::retry:
        return ErrorAction::retry;
    case StackmereRecovery::none:
        break;
    }
    return ErrorAction::none;
}

QString StackmereViewModel::errorActionText(ErrorAction action)
{
    switch (action) {
    case ErrorAction::signIn:
        return QStringLiteral("Sign In");
    case ErrorAction::refresh:
        return QStringLiteral("Refresh");
    case ErrorAction::retry:
        return QStringLiteral("Retry");
    case ErrorAction::none:
        break;
    }
    return {};
}

std::optional<StackmereViewModel::Banner> StackmereViewModel::banner() const
{
    const StackmereStore::ScopeState state = scopeState();
    if (!scope() || !state.error || listArea() != ListArea::list)
        return std::nullopt;
    // The wording depends on whether a list ever arrived. A failed first load with an upload
    // running says "Couldn't load your files" and promises no earlier list; a failed reload with
    // five files on screen says "Couldn't refresh your files" and adds that the last list is
    // showing. A reload that fails over an empty list leaves that line out.
    Banner b;
    b.title = state.hasLoaded() ? QStringLiteral("Couldn't refresh your files")
                                : QStringLiteral("Couldn't load your files");
    const std::optional<QString> text = state.error->errorDescription();
    b.message = text && !text->isEmpty() ? *text : QStringLiteral("Try again in a moment.");
    if (state.hasLoaded() && !state.files.isEmpty())
        b.lastList = QStringLiteral("Showing the last list we loaded.");
    b.action = errorAction(*state.error);
    return b;
}

bool StackmereViewModel::showsRoleHint() const
{
    const std::optional<StackmereScope> s = scope();
    return s && s->roleId.isEmpty();
}

bool StackmereViewModel::showsQuotaBar() const
{
    return !showsRoleHint() && m_quota.has_value();
}

StackmereViewModel::QuotaBar StackmereViewModel::quotaBar(const SMQuota &quota)
{
    // Negative counts from the server are shown as nothing used.
    const QString used = quota.usedHuman ? *quota.usedHuman : fileSizeText(std::max<qint64>(0, quota.usedBytes));
    const QString limit = quota.limitHuman ? *quota.limitHuman : fileSizeText(std::max<qint64>(0, quota.limitBytes));
    // The server's percentage wins over the byte counts. Without one, 950 of 1000 bytes gives
    // 0.95, which also sets the nearly-full flag that starts at 0.9. A limit below one byte leaves
    // the fraction at 0 and avoids dividing by zero.
    double fraction = 0;
    if (quota.percent)
        fraction = *quota.percent / 100.0;
    else if (quota.limitBytes >= 1)
        fraction = double(quota.usedBytes) / double(quota.limitBytes);
    // Must come before the clamp, which would let a NaN through unchanged. The clamp then handles
    // finite values out of range: 120 percent becomes 1.0 and a negative count becomes 0.
    if (!std::isfinite(fraction))
        fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    return {QStringLiteral("Using ") + used + QStringLiteral(" of ") + limit, fraction, fraction >= 0.9};
}

// Copies in preparation take precedence over running uploads: with two copies being made and three
// jobs active the label reads "Preparing 2…", and it turns to "Uploading" once no copy is left.
StackmereViewModel::Label StackmereViewModel::uploadsMenuLabel() const
{
    if (m_preparingCount >= 1)
        return {QStringLiteral("Preparing ") + QString::number(m_preparingCount) + QStringLiteral("\u2026"),
                QStringLiteral("arrow.up.circle")};
    if (const int active = activeUploadCount(); active >= 1)
        return {QStringLiteral("Uploading ") + QString::number(active) + QStringLiteral("\u2026"),
                QStringLiteral("arrow.up.circle")};
    return {QStringLiteral("File Uploads"), QStringLiteral("square.and.arrow.up")};
}

bool StackmereViewModel::isLoading() const
{
    return scopeState().isLoading;
}

bool StackmereViewModel::refreshEnabled() const
{
    return scope().has_value() && !isLoading();
}

// Two independent marks are checked: the previewer keeps its own for the file it is working on,
// and m_busyFileId is set here while a link is created or a file deleted. An unset mark equals no
// id.
bool StackmereViewModel::isRowBusy(const StackmereFile &file) const
{
    const QString id = file.id();
    return m_previewer->busyId() == id || m_busyFileId == id;
}

QList<StackmereViewModel::QuickAction> StackmereViewModel::quickActions(const StackmereFile &file) const
{
    QList<QuickAction> actions{{FileAction::open, QStringLiteral("eye"), QStringLiteral("Open")},
                               {FileAction::save, QStringLiteral("arrow.down.to.line"), QStringLiteral("Save\u2026")}};
    if (flag(file.canShare))
        actions.append(
            {FileAction::share, QStringLiteral("person.badge.plus"), QStringLiteral("Share with teammate\u2026")});
    if (flag(file.canExternalLink))
        actions.append({FileAction::externalLink, QStringLiteral("link"), QStringLiteral("Create external link\u2026")});
    if (flag(file.canDelete))
        actions.append({FileAction::deleteFile, QStringLiteral("trash"), QStringLiteral("Delete\u2026"), true});
    return actions;
}

QList<StackmereViewModel::MenuItem> StackmereViewModel::fileActionsMenu(const StackmereFile &file) const
{
    QList<MenuItem> items{{FileAction::open, QStringLiteral("Open"), QStringLiteral("eye")},
                          {FileAction::save, QStringLiteral("Save\u2026"), QStringLiteral("square.and.arrow.down")}};
    if (pdfPreviewExtensions().contains(lowerExtension(displayName(file))))
        items.append({FileAction::previewAsPDF, QStringLiteral("Preview as PDF"), QStringLiteral("doc.richtext")});
    // Shown for every file, with a flag telling whether the file has a ref to stage. The items
    // below work differently: without the permission they are left out altogether.
    items.append({FileAction::stageInChat, QStringLiteral("Stage in Chat"), QStringLiteral("tray.and.arrow.up"),
                  file.ref().has_value()});
    if (flag(file.canShare))
        items.append(
            {FileAction::share, QStringLiteral("Share with Teammate\u2026"), QStringLiteral("person.badge.plus")});
    if (flag(file.canExternalLink))
        items.append({FileAction::externalLink, QStringLiteral("Create External Link\u2026"), QStringLiteral("link")});
    if (flag(file.canDelete))
        items.append(
            {FileAction::deleteFile, QStringLiteral("Delete\u2026"), QStringLiteral("trash"), true, true, true});
    return items;
}

QString StackmereViewModel::linkMessage(const StackmereFile &file)
{
    return QStringLiteral("Anyone with the link can open ") + displayName(file)
           + QStringLiteral(" for 15 minutes. It can't be recalled once shared.");
}

QString StackmereViewModel::deleteMessage(const StackmereFile &file)
{
    return displayName(file)
           + QStringLiteral(" will be removed for you and anyone you've shared it with. External links already "
                            "created and copies already downloaded aren't recalled.");
}

QString StackmereViewModel::linkExpiryText(const CreatedLink &link) const
{
    QDateTime at;
    if (link.expiresAt) {
        if (const std::optional<QDateTime> parsed = parseIso8601(*link.expiresAt, Iso8601Fraction::Optional))
            at = *parsed;
    }
    // Reached when the server sent no expiry time or one that couldn't be parsed; the lifetime in
    // seconds is then counted from now. With 900 seconds, a link made at 14:00 reads 14:15, while
    // one made at 23:50 ends at 00:05 on the next day and so gets its date as well.
    if (!at.isValid())
        at = now().addSecs(link.expiresIn);
    // A time alone reads as today: a link that lasts past today names its date too.
    const QDateTime local = at.toLocalTime();
    const QString time = QLocale().toString(local.time(), QLocale::ShortFormat);
    if (local.date() == now().toLocalTime().date())
        return time;
    return QLocale().toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + time;
}

QString StackmereViewModel::linkCreatedMessage(const CreatedLink &link) const
{
    return QStringLiteral("Anyone with the link can open ") + link.filename + QStringLiteral(" until ")
           + linkExpiryText(link) + QStringLiteral(". It can't be recalled. The link is on your clipboard.");
}

// ----------------------------------------------------------------- refreshes

QCoro::Task<> StackmereViewModel::refresh(QString reason)
{
    // The scope is taken once, before the await, so choosing another Tovrin meanwhile doesn't
    // redirect a refresh already under way.
    const std::optional<StackmereScope> s = scope();
    if (!s)
        co_return;
    // The store outlives the window; nothing here is touched after the await.
    StackmereStore &files = store();
    co_await files.refresh(*s, std::move(reason));
}

// The entry point for detached refreshes. Its parameters are taken by value and so live in the
// coroutine's frame, where the caller's own variables may be long gone, and the QPointer covers a
// model deleted before the body runs. The other run functions follow the same pattern; new
// detached work should too.
QCoro::Task<> StackmereViewModel::runRefresh(QPointer<StackmereViewModel> self, QString reason)
{
    if (!self)
        co_return;
    co_await self->refresh(std::move(reason));
}

void StackmereViewModel::toolbarRefresh()
{
    detach(runRefresh(this, QStringLiteral("toolbar-refresh")));
}

void StackmereViewModel::errorActionRefresh()
{
    detach(runRefresh(this, QStringLiteral("error-action")));
}

void StackmereViewModel::performErrorAction(ErrorAction action)
{
    // Signing in isn't done here: a notice goes out to the rest of the app. Refresh and retry do
    // the same work and differ in the reason passed to the store.
    switch (action) {
    case ErrorAction::signIn:
        Notices::shared().postUnauthorized();
        break;
    case ErrorAction::refresh:
        detach(runRefresh(this, QStringLiteral("error-refresh")));
        break;
    case ErrorAction::retry:
        detach(runRefresh(this, QStringLiteral("error-retry")));
        break;
    case ErrorAction::none:
        break;
    }
}

QCoro::Task<> StackmereViewModel::runQuota(QPointer<StackmereViewModel> self)
{
    if (self)
        co_await self->loadQuota();
}

QCoro::Task<> StackmereViewModel::loadQuota()
{
    const std::optional<StackmereScope> s = scope();
    if (!s) {
        setQuota(std::nullopt);
        co_return;
    }
    const QString key = StackmereStore::scopeKey(*s);
    // On a move to another scope the old quota goes at once, before the request, so one Tovrin's
    // usage isn't shown under another while waiting. A reload of the same scope keeps the old
    // numbers on screen until the answer comes.
    if (m_quotaScopeKey != key) {
        setQuota(std::nullopt);
        m_quotaScopeKey = key;
    }
    // With no Tovrin chosen there is nothing to ask for. This comes after the reset above, so the
    // previous quota is already cleared.
    if (s->roleId.isEmpty())
        co_return;
    QPointer<StackmereViewModel> self(this);
    QPointer<APIClient> api(&m_app.api());
    std::optional<SMQuota> answer;
    try {
        answer = co_await api->storage().fetchQuota(s->customerId, s->roleId);
    } catch (...) {
        // The bar keeps what it had.
        qCDebug(lcStorageui) << "Storage quota not loaded:" << describeCurrentException();
    }
    if (!self || !answer)
        co_return;
    // The window moved to another Tovrin meanwhile: not this one's quota.
    if (self->m_quotaScopeKey == key)
        self->setQuota(*answer);
}

// ----------------------------------------------------------------- file actions

void StackmereViewModel::perform(FileAction action, const StackmereFile &file)
{
    // Sharing, linking and deleting just record a target here, and no request is sent. The
    // requests for a link and a deletion are made by createLink() and deleteFile(), through
    // runLink() and runDelete().
    switch (action) {
    case FileAction::open:
        openFile(file, false);
        break;
    case FileAction::previewAsPDF:
        openFile(file, true);
        break;
    case FileAction::save:
        detach(runSave(this, file));
        break;
    case FileAction::stageInChat:
        stageFile(file);
        break;
    case FileAction::share:
        setShareTarget(file);
        break;
    case FileAction::externalLink:
        setLinkTarget(file);
        break;
    case FileAction::deleteFile:
        setDeleteTarget(file);
        break;
    }
}

// Nothing is returned or awaited. The outcome comes back through the previewer's signals, which
// watch() connects to the busy marks, the failure and the toast.
void StackmereViewModel::openFile(const StackmereFile &file, bool asPDF)
{
    const std::optional<StackmereScope> s = scope();
    if (!s)
        return;
    if (asPDF)
        m_previewer->openAsPDF(file, *s);
    else
        m_previewer->open(file, *s);
}

void StackmereViewModel::showPreviewerFailure()
{
    const std::optional<StackmereError> error = m_previewer->error();
    if (!error)
        return;
    // The retry closure is kept inside the failure and may be called much later, so it holds the
    // previewer weakly rather than relying on this model's pointer.
    QPointer<StackmerePreviewer> previewer(m_previewer);
    setFailure(StackmereFailure(m_previewer->errorTitle(), *error, [previewer] {
        if (!previewer)
            return;
        previewer->setError(std::nullopt);
        // Works on its own copy of the request, since running it may replace the one the previewer
        // has stored.
        if (const std::function<void()> again = previewer->lastRequest())
            again();
    }));
    // The error now belongs to the failure, so it is cleared at its source, after the title and
    // error have been read. If clearing signals errorChanged again, this method finds no error and
    // returns at the top.
    m_previewer->setError(std::nullopt);
}

void StackmereViewModel::showPreviewerToast()
{
    const std::optional<QString> toast = m_previewer->toast();
    if (!toast)
        return;
    setToast(*toast);
    m_previewer->setToast(std::nullopt);
}

QCoro::Task<> StackmereViewModel::runSave(QPointer<StackmereViewModel> self, StackmereFile file)
{
    if (self)
        co_await self->saveFile(std::move(file));
}

QCoro::Task<> StackmereViewModel::saveFile(StackmereFile file)
{
    const std::optional<StackmereScope> s = scope();
    if (!s)
        co_return;
    QPointer<StackmereViewModel> self(this);
    QPointer<StackmerePreviewer> previewer(m_previewer);
    const std::optional<QString> local = co_await previewer->download(file, *s);
    // No file means no save panel and no message from here.
    if (!self || !local)
        co_return;
    // Kept (owner-only) while the panel is up, removed from our folder afterwards.
    AttachmentFiles::Lease lease = AttachmentFiles::keep(*local);
    const QString name = displayName(file);
    const StackmereSavePanel::Outcome outcome = co_await StackmereSavePanel::save(*local, name, nullptr);
    // Released as soon as the panel is done and before the test for the model, so the temporary
    // file isn't held on to when the window closed while the panel was open.
    lease.release();
    if (!self)
        co_return;
    switch (outcome.kind) {
    case StackmereSavePanel::Outcome::Kind::saved:
        self->setToast(QStringLiteral("Saved ") + QFileInfo(outcome.url).fileName());
        break;
    case StackmereSavePanel::Outcome::Kind::cancelled:
        break;
    case StackmereSavePanel::Outcome::Kind::failed:
        self->setFailure(
            StackmereFailure(QStringLiteral("Couldn't save ") + name,
                             StackmereError::transport(QStringLiteral(
                                 "The file couldn't be written there. Pick another location and try again."))));
        break;
    }
}

void StackmereViewModel::stageFile(const StackmereFile &file)
{
    m_app.stageInChat(file);
}

QCoro::Task<> StackmereViewModel::runLink(QPointer<StackmereViewModel> self, StackmereFile file)
{
    if (self)
        co_await self->createLink(std::move(file));
}

QCoro::Task<> StackmereViewModel::createLink(StackmereFile file)
{
    const std::optional<StackmereScope> s = scope();
    if (!s)
        co_return;
    const QString id = file.id();
    const QString name = displayName(file);
    // Marks the row until the request ends. Both ways out below that still have a model clear the
    // mark; if the model is gone there is nothing left to clear.
    setBusyFileId(id);
    QPointer<StackmereViewModel> self(this);
    QPointer<APIClient> api(&m_app.api());
    std::optional<SMExternalLink> link;
    std::optional<StackmereError> failure;
    try {
        link = co_await api->storage().createExternalLink(file, *s);
    } catch (...) {
        // Not logged: the window shows it below.
        failure = StackmereError::from(std::current_exception());
    }
    if (!self)
        co_return;
    if (link) {
        // The clipboard is filled before the created link is announced, because
        // linkCreatedMessage() tells the user that the link is already there.
        if (QClipboard *clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(link->url);
        }
        CreatedLink created;
        created.id = QUuid::createUuid();
        created.filename = link->filename ? *link->filename : name;
        // When the server gives no lifetime, 900 seconds is assumed, which is the 15 minutes
        // linkMessage() names.
        created.expiresIn = link->expiresIn.value_or(900);
        created.expiresAt = link->expiresAt;
        self->setLinkCreated(created);
        self->setBusyFileId(std::nullopt);
        co_return;
    }
    // A returned link has already left above, so the call threw and failure holds a value. A
    // cancelled request ends silently; other errors offer a retry that goes through runLink() with
    // the same file.
    if (failure->kind() != Kind::cancelled) {
        self->setFailure(StackmereFailure(QStringLiteral("Couldn't create a link for ") + name, *failure, [self, file] {
            if (self)
                detach(runLink(self, file));
        }));
    }
    self->setBusyFileId(std::nullopt);
}

QCoro::Task<> StackmereViewModel::runDelete(QPointer<StackmereViewModel> self, StackmereFile file)
{
    if (self)
        co_await self->deleteFile(std::move(file));
}

QCoro::Task<> StackmereViewModel::deleteFile(StackmereFile file)
{
    const std::optional<StackmereScope> s = scope();
    if (!s)
        co_return;
    const QString id = file.id();
    const QString name = displayName(file);
    setBusyFileId(id);
    QPointer<StackmereViewModel> self(this);
    QPointer<APIClient> api(&m_app.api());
    QPointer<StackmereStore> files(&store());
    std::optional<StackmereError> failure;
    try {
        co_await api->storage().deleteFile(file, *s);
    } catch (...) {
        // Not logged: the window shows it below.
        failure = StackmereError::from(std::current_exception());
    }
    // Refreshed even when the window has gone meanwhile: the list is the store's.
    if (!failure || failure->kind() == Kind::conflict) {
        // A conflict refreshes the list too, because the file on the server is no longer the one
        // shown. The failure is set after that refresh, so the user reads it beside the current
        // list. It carries no retry closure, unlike the failures further down: the file has to be
        // looked at again first.
        const QString reason = failure ? QStringLiteral("delete-conflict") : QStringLiteral("delete");
        if (!failure && self)
            self->setToast(QStringLiteral("Deleted ") + name);
        if (self)
            co_await self->refresh(reason);
        else if (files)
            co_await files->refresh(*s, reason);
        if (!self)
            co_return;
        if (failure)
            self->setFailure(StackmereFailure(QStringLiteral("Couldn't delete ") + name,
                                              StackmereError::conflict(QStringLiteral(
                                                  "This file changed \u2014 review it and try again."))));
        // Cleared only after the refresh, so the row stays marked as busy until the new list has
        // been asked for and awaited.
        self->setBusyFileId(std::nullopt);
        co_return;
    }
    if (!self)
        co_return;
    if (failure->kind() != Kind::cancelled) {
        self->setFailure(StackmereFailure(QStringLiteral("Couldn't delete ") + name, *failure, [self, file] {
            if (self)
                detach(runDelete(self, file));
        }));
    }
    self->setBusyFileId(std::nullopt);
}

// One mark serves the whole list. Going from row A to row B, B's enter may come before A's leave:
// the mark is then already B, A's leave doesn't match it, and B stays marked. The signal goes out
// only when the mark really changes.
void StackmereViewModel::trackHover(bool hovering, const StackmereFile &file)
{
    const QString id = file.id();
    if (hovering) {
        if (m_hoveredFileId != id) {
            m_hoveredFileId = id;
            emit rowMarksChanged();
        }
    } else if (m_hoveredFileId == id) {
        // Only this row's own mark: the next row may have been entered first.
        m_hoveredFileId.reset();
        emit rowMarksChanged();
    }
}

QMimeData *StackmereViewModel::dragItem(const StackmereFile &file)
{
    if (file.ref())
        m_app.setPendingStageFile(file);
    // The new object has no parent, so the caller must take ownership or hand it to a QDrag, which
    // does.
    return new StackmereDragItem(file, scope(), &m_app.api());
}

// ----------------------------------------------------------------- uploads

void StackmereViewModel::addFiles()
{
    const std::optional<StackmereScope> s = scope();
    if (s && !s->roleId.isEmpty())
        setShowFileImporter(true);
    else
        setShowRoleHint(true);
}

void StackmereViewModel::photoLibrary()
{
    const std::optional<StackmereScope> s = scope();
    if (s && !s->roleId.isEmpty())
        setShowPhotoPicker(true);
    else
        setShowRoleHint(true);
}

void StackmereViewModel::handleImport(const std::optional<QList<QString>> &paths)
{
    if (!paths)
        return;
    // Tested again although addFiles() did so before showing the dialog, since the selection or
    // the sign-in can change while it is open. The scope is read once, so all files of one choice
    // go to the same Tovrin.
    const std::optional<StackmereScope> s = scope();
    if (!s || s->roleId.isEmpty())
        return;
    for (const QString &path : *paths)
        detach(runStage(this, path, *s));
}

bool StackmereViewModel::handleDrop(const QList<QUrl> &urls)
{
    const std::optional<StackmereScope> s = scope();
    if (!s || s->roleId.isEmpty()) {
        setShowRoleHint(true);
        return false;
    }
    // True when at least one local file was taken. Two files and a web link start two copies and
    // give true; a drop of web links alone gives false, without the role hint.
    bool took = false;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        took = true;
        detach(runStage(this, url.toLocalFile(), *s));
    }
    return took;
}

QCoro::Task<> StackmereViewModel::runStage(QPointer<StackmereViewModel> self, QString source, StackmereScope scope)
{
    if (self)
        co_await self->stageAndUpload(std::move(source), std::move(scope));
}

QCoro::Task<> StackmereViewModel::stageAndUpload(QString source, StackmereScope scope)
{
    const QString name = lastPathComponent(QDir::fromNativeSeparators(source));
    const QString staged = uploadStagingURL(scope, name);
    // Several copies can run at once, so each adds one here and takes one off the current value
    // after its await. Three dropped files give 3, then 2, 1 and 0 as they finish, in whatever
    // order.
    setPreparingCount(m_preparingCount + 1);
    QPointer<StackmereViewModel> self(this);
    QPointer<StackmereUploader> uploader(&store().uploader());
    // Runs off the main thread, so it captures the paths by value and the cancel flag by shared
    // pointer, and never this object.
    std::function<Copied()> copy = [source, staged, cancel = m_stagingCancel] {
        Copied result;
        result.ok = copySecurityScopedReplacing(source, staged, cancel.get(), &result.failure);
        return result;
    };
    const Copied copied = co_await offMainThread<Copied>(std::move(copy));
    if (self)
        self->setPreparingCount(self->m_preparingCount - 1);
    // Signed out (or into another account) while the copy was made, or the window
    // went: the copy is nobody's now, and nothing is enqueued or reported under the
    // old scope.
    if (!self || !stillSignedInto(self->store(), scope)) {
        // The copy's own folder has to go first: the folders above it can be removed only once
        // they are empty.
        removeStagedFolder(staged);
        // The sign-out cleared the account's folders while the copy was starting; a
        // file the copy opened meanwhile kept its folders alive. Those it emptied go too.
        removeEmptiedStagingParents(staged);
        co_return;
    }
    if (!copied.ok) {
        // Nothing of a failed copy stays: neither its folder nor the folder's mark.
        removeStagedFolder(staged);
        // The wording separates our side from the source: a full disk or a failed write reads
        // "Couldn't add", and what remains reads "Couldn't read" and suggests picking the file
        // again. A cancelled copy says nothing.
        if (copied.failure == CopyFailure::diskFull)
            self->setFailure(StackmereFailure(QStringLiteral("Couldn't add ") + name,
                                              StackmereError::transport(QStringLiteral(
                                                  "The disk is full. Free up some space and try again."))));
        else if (copied.failure == CopyFailure::write)
            self->setFailure(StackmereFailure(QStringLiteral("Couldn't add ") + name,
                                              StackmereError::transport(QStringLiteral(
                                                  "The file couldn't be prepared for upload. Try again."))));
        else if (copied.failure != CopyFailure::cancelled)
            self->setFailure(StackmereFailure(QStringLiteral("Couldn't read ") + name,
                                              StackmereError::transport(
                                                  QStringLiteral("The file couldn't be read. Try picking it again."))));
        co_return;
    }
    // The type comes from the name alone and the contents aren't opened: "notes.txt" gives
    // text/plain, while a name with no known extension falls back to the general binary type.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QString contentType = type.isValid() && !type.isDefault() ? type.name()
                                                                    : QStringLiteral("application/octet-stream");
    if (uploader)
        co_await uploader->enqueueFile(staged, name, contentType, scope);
}

void StackmereViewModel::photoItemsChanged(const QList<QString> &items)
{
    if (items.isEmpty())
        return;
    detach(runPhotos(this, items));
}

QCoro::Task<> StackmereViewModel::runPhotos(QPointer<StackmereViewModel> self, QList<QString> items)
{
    if (self)
        co_await self->importPhotos(std::move(items));
}

QCoro::Task<> StackmereViewModel::importPhotos(QList<QString> items)
{
    const std::optional<StackmereScope> s = scope();
    if (!s || s->roleId.isEmpty())
        co_return;
    // Taken once for the whole batch; the index tells its photos apart. Unnamed PNG and JPEG
    // photos picked together become, for a stamp of 1700000000, "photo-1700000000-0.png" and
    // "photo-1700000000-1.jpg".
    const qint64 stamp = QDateTime::currentSecsSinceEpoch();
    QPointer<StackmereViewModel> self(this);
    QPointer<StackmereUploader> uploader(&store().uploader());
    for (int index = 0; index < items.size(); ++index) {
        if (!self)
            co_return;
        self->setPreparingCount(self->m_preparingCount + 1);
        const QString item = items.at(index);
        // Photos are fetched one after another, so a batch adds at most one to the preparing count
        // at a time, unlike dropped files, which are copied side by side.
        const std::optional<PickedMediaFile> picked = co_await PickedMediaFile::transferRepresentation(item);
        if (!self)
            co_return;
        self->setPreparingCount(self->m_preparingCount - 1);
        // Signed out meanwhile: the photo's first copy goes, and the old account's
        // folders are not made again.
        if (!stillSignedInto(self->store(), *s)) {
            if (picked)
                removePickedFile(picked->url);
            co_return;
        }
        if (!picked) {
            self->setFailure(StackmereFailure(QStringLiteral("Couldn't read that photo"),
                                              StackmereError::transport(QStringLiteral(
                                                  "The photo couldn't be loaded from your library. Try again."))));
            // One unreadable photo doesn't end the batch; the rest are still tried.
            continue;
        }
        const QMimeDatabase types;
        // Read from the contents, because the name may be missing or carry no extension. It
        // supplies the extension for a made-up name and the content type when the name gives none.
        const QMimeType first = types.mimeTypeForFile(picked->url, QMimeDatabase::MatchContent);
        const bool hasFirst = first.isValid() && !first.isDefault();
        QString name;
        if (picked->originalName && !picked->originalName->isEmpty()) {
            name = *picked->originalName;
        } else {
            const QString extension = hasFirst && !first.preferredSuffix().isEmpty() ? first.preferredSuffix()
                                                                                     : QStringLiteral("jpg");
            name = QStringLiteral("photo-") + QString::number(stamp) + QLatin1Char('-') + QString::number(index)
                   + QLatin1Char('.') + extension;
        }
        const QMimeType byName = types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        QString contentType;
        // The name's extension decides first, then the contents, then JPEG, which fits the "jpg"
        // used above for unnamed photos. A PNG whose original name is just "IMG" gets image/png
        // from its contents.
        if (byName.isValid() && !byName.isDefault())
            contentType = byName.name();
        else if (hasFirst)
            contentType = first.name();
        else
            contentType = QStringLiteral("image/jpeg");
        const QString staged = uploadStagingURL(*s, name);
        // The picked file is already a copy of ours, so it is moved rather than copied again. The
        // uploader gets the path this call returns, not the one that was asked for.
        const QString finalPath = movePickedFile(picked->url, staged);
        // Detached, so the next photo is fetched without waiting for this one to be enqueued.
        if (uploader)
            detach(uploader->enqueueFile(finalPath, name, contentType, *s));
    }
}
