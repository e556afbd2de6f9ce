#pragma once

#include "records/SMQuota.h"
#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "records/StackmereScope.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "files/StackmereFailure.h"
#include "files/StackmerePreviewer.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class FileWorkCancel;
class QMimeData;

// The rules of the storage window, without pixels: the selected Tovrin's files in
// four tabs, the quota, the uploads, the list's loading, empty and error states, and
// every file action (open, preview as PDF, save, stage in chat, share, external
// link, delete, drag out). The window draws what this says and forwards what the
// user does; everything here can be driven and checked without a screen.
//
// Buttons that start work start a task that the window does not wait for; closing
// the window does not cancel it (its request finishes, its result is dropped).
class StackmereViewModel : public QObject {
    Q_OBJECT
public:
    enum class FileTab { mine, shared, legacy, other };

    struct GroupedFiles {
        QList<StackmereFile> mine;
        QList<StackmereFile> shared;
        QList<StackmereFile> legacy;
        QList<StackmereFile> other;
        const QList<StackmereFile> &of(FileTab tab) const;
    };

    // What fills the list area, in the order the cases are tested.
    enum class ListArea { signIn, loading, loadError, list };
    // The action button of a load error.
    enum class ErrorAction { none, signIn, refresh, retry };

    struct EmptyContent {
        QString title;
        QString symbol;
        std::optional<QString> message;
    };
    // The refresh-error banner above the list.
    struct Banner {
        QString title;
        QString message;
        std::optional<QString> lastList;  // "Showing the last list we loaded."
        ErrorAction action = ErrorAction::none;
    };
    struct Label {
        QString text;
        QString symbol;
    };
    struct QuotaBar {
        QString text;
        double fraction = 0;
        bool nearlyFull = false;  // orange from 90 %
    };

    // The value behind the "Link copied" alert.
    struct CreatedLink {
        QUuid id;
        QString filename;
        qint64 expiresIn = 900;
        std::optional<QString> expiresAt;
        bool operator==(const CreatedLink &other) const { return id == other.id; }
    };

    // One file action, as the row's quick buttons and its menu offer it.
    enum class FileAction { open, save, previewAsPDF, stageInChat, share, externalLink, deleteFile };
    struct QuickAction {
        FileAction action;
        QString symbol;
        QString help;
        bool destructive = false;
    };
    struct MenuItem {
        FileAction action;
        QString label;
        QString symbol;
        bool enabled = true;
        bool destructive = false;
        bool dividerBefore = false;
    };

    // The extensions that the server converts to PDF.
    static const QStringList &pdfPreviewExtensions();

    // `clock` gives the current time to the link expiry (the wall clock unless set).
    explicit StackmereViewModel(AppState &app, QObject *parent = nullptr);
    ~StackmereViewModel() override;

    AppState &app() const { return m_app; }
    StackmereStore &store() const;
    StackmerePreviewer &previewer() const { return *m_previewer; }

    // ----- State fields
    FileTab tab() const { return m_tab; }
    void setTab(FileTab tab);
    const std::optional<SMQuota> &quota() const { return m_quota; }
    const std::optional<QString> &quotaScopeKey() const { return m_quotaScopeKey; }
    const std::optional<QString> &busyFileId() const { return m_busyFileId; }
    const std::optional<QString> &hoveredFileId() const { return m_hoveredFileId; }
    const std::optional<StackmereFile> &shareTarget() const { return m_shareTarget; }
    void setShareTarget(std::optional<StackmereFile> file);
    const std::optional<StackmereFile> &linkTarget() const { return m_linkTarget; }
    void setLinkTarget(std::optional<StackmereFile> file);
    const std::optional<StackmereFile> &deleteTarget() const { return m_deleteTarget; }
    void setDeleteTarget(std::optional<StackmereFile> file);
    const std::optional<CreatedLink> &linkCreated() const { return m_linkCreated; }
    void setLinkCreated(std::optional<CreatedLink> link);
    const std::optional<StackmereFailure> &failure() const { return m_failure; }
    void setFailure(std::optional<StackmereFailure> failure);
    const std::optional<QString> &toast() const { return m_toast; }
    void setToast(std::optional<QString> toast);
    bool showPhotoPicker() const { return m_showPhotoPicker; }
    void setShowPhotoPicker(bool show);
    bool showFileImporter() const { return m_showFileImporter; }
    void setShowFileImporter(bool show);
    int preparingCount() const { return m_preparingCount; }
    bool dropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool targeted);
    bool showRoleHint() const { return m_showRoleHint; }
    void setShowRoleHint(bool show);

    // ----- Derived values, worked out afresh on every call
    // The selected Tovrin's scope (an empty Tovrin without one); none until the
    // store is bound to an account and a customer.
    std::optional<StackmereScope> scope() const;
    std::optional<QString> scopeKey() const;
    StackmereStore::ScopeState scopeState() const;
    QList<StackmereUploader::Job> scopeJobs() const;
    int activeUploadCount() const;
    GroupedFiles groupedFiles() const;
    static GroupedFiles group(const QList<StackmereFile> &files);
    FileTab effectiveTab() const;
    static FileTab effectiveTab(FileTab tab, const GroupedFiles &groups);
    // The tabs the picker shows: "Other" only while it has files.
    QList<FileTab> visibleTabs() const;
    static QString tabLabel(FileTab tab, int count);
    ListArea listArea() const;
    EmptyContent tabEmptyState(FileTab tab) const;
    // Whether the tab's empty state shows when its list is empty.
    bool showsTabEmptyState() const;
    std::optional<Banner> banner() const;
    static ErrorAction errorAction(const StackmereError &error);
    static QString errorActionText(ErrorAction action);
    // With a scope whose Tovrin is empty.
    bool showsRoleHint() const;
    bool showsQuotaBar() const;
    static QuotaBar quotaBar(const SMQuota &quota);
    Label uploadsMenuLabel() const;
    bool refreshEnabled() const;
    bool isLoading() const;
    bool isRowBusy(const StackmereFile &file) const;
    QList<QuickAction> quickActions(const StackmereFile &file) const;
    QList<MenuItem> fileActionsMenu(const StackmereFile &file) const;
    static QString linkMessage(const StackmereFile &file);
    static QString deleteMessage(const StackmereFile &file);
    QString linkCreatedMessage(const CreatedLink &link) const;
    // The link's expiry as a time of day in the user's short style.
    QString linkExpiryText(const CreatedLink &link) const;
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    // ----- Refreshes
    // Refreshes the current scope through the store; nothing without a scope.
    QCoro::Task<> refresh(QString reason);
    void toolbarRefresh();
    void errorActionRefresh();
    // The load error's button.
    void performErrorAction(ErrorAction action);
    // The storage use of the current scope; an answer for another scope is dropped.
    QCoro::Task<> loadQuota();

    // ----- File actions
    void perform(FileAction action, const StackmereFile &file);
    void openFile(const StackmereFile &file, bool asPDF = false);
    QCoro::Task<> saveFile(StackmereFile file);
    void stageFile(const StackmereFile &file);
    QCoro::Task<> createLink(StackmereFile file);
    QCoro::Task<> deleteFile(StackmereFile file);
    void trackHover(bool hovering, const StackmereFile &file);
    // The drag of a row: the reference under the stored-file type and the file itself,
    // fetched when the receiver asks. Owned by the caller (the drag).
    QMimeData *dragItem(const StackmereFile &file);

    // ----- Uploads
    // The uploads menu's entries.
    void addFiles();
    void photoLibrary();
    // The file importer's result: the picked files, or none when it was cancelled.
    void handleImport(const std::optional<QList<QString>> &paths);
    // A drop on the window: takes the local files among the URLs; false when
    // refused (no Tovrin, no file).
    bool handleDrop(const QList<QUrl> &urls);
    // Copies one picked or dropped file into its staging place and hands it to the uploader.
    QCoro::Task<> stageAndUpload(QString source, StackmereScope scope);
    // The photo picker's selection (image files).
    void photoItemsChanged(const QList<QString> &items);
    QCoro::Task<> importPhotos(QList<QString> items);

signals:
    // Anything the window draws (files, states, header, counts) may have changed.
    void changed();
    // The scope's upload jobs or the count of files being prepared changed.
    void uploadsChanged();
    // Row marks: busy or hovered files.
    void rowMarksChanged();
    void quotaChanged();
    void failureChanged();
    void toastChanged();
    void shareTargetChanged();
    void linkTargetChanged();
    void deleteTargetChanged();
    void linkCreatedChanged();
    void showRoleHintChanged();
    void showFileImporterChanged();
    void showPhotoPickerChanged();
    void dropTargetedChanged();

private:
    void watch();
    void scopeMayHaveChanged();
    void setQuota(std::optional<SMQuota> quota);
    void setBusyFileId(std::optional<QString> id);
    void setPreparingCount(int count);
    void showPreviewerFailure();
    void showPreviewerToast();
    QDateTime now() const;

    static QCoro::Task<> runRefresh(QPointer<StackmereViewModel> self, QString reason);
    static QCoro::Task<> runSave(QPointer<StackmereViewModel> self, StackmereFile file);
    static QCoro::Task<> runLink(QPointer<StackmereViewModel> self, StackmereFile file);
    static QCoro::Task<> runDelete(QPointer<StackmereViewModel> self, StackmereFile file);
    static QCoro::Task<> runStage(QPointer<StackmereViewModel> self, QString source, StackmereScope scope);
    static QCoro::Task<> runPhotos(QPointer<StackmereViewModel> self, QList<QString> items);
    static QCoro::Task<> runQuota(QPointer<StackmereViewModel> self);

    AppState &m_app;
    StackmerePreviewer *m_previewer;
    FileTab m_tab = FileTab::mine;
    std::optional<SMQuota> m_quota;
    std::optional<QString> m_quotaScopeKey;
    std::optional<QString> m_busyFileId;
    std::optional<QString> m_hoveredFileId;
    std::optional<StackmereFile> m_shareTarget;
    std::optional<StackmereFile> m_linkTarget;
    std::optional<StackmereFile> m_deleteTarget;
    std::optional<CreatedLink> m_linkCreated;
    std::optional<StackmereFailure> m_failure;
    std::optional<QString> m_toast;
    bool m_showPhotoPicker = false;
    bool m_showFileImporter = false;
    int m_preparingCount = 0;
    // Thrown when the model goes: copies still waiting on their sources end, and
    // their staging folders go with them.
    std::shared_ptr<FileWorkCancel> m_stagingCancel;
    bool m_dropTargeted = false;
    bool m_showRoleHint = false;

    // The load time last seen for the shown scope: a change fetches the quota.
    std::optional<QDateTime> m_seenLoadedAt;
    std::optional<QString> m_seenScopeKey;
    std::function<QDateTime()> m_now;
};
