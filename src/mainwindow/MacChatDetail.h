#pragma once

#include "records/Role.h"
#include "files/StackmereFailure.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class BusyIndicator;
class DropOverlay;
class MacRecentFilesBar;
class QLabel;
class QMimeData;
class QToolButton;
class QVBoxLayout;
class StackmereEmptyState;
class StackmereFailureAlert;
class StackmerePreviewWindow;
class StackmerePreviewer;
class StackmereToastModifier;

// The detail column of the signed-in window: the selected Tovrin's chat with its
// toolbar (the Tovrin's name, the storage button and the always-on-top pin), the
// strip of its recent stored files, the in-app preview of a stored file with the
// storage failure alert and toast, and the drop target that attaches dropped files.
// Without a Tovrin it shows a spinner while the workforce loads, else "No Tovrins".
//
// The chat screen is kept while the chat identity (Tovrin identifier, "-", the chat
// store's version for it) stays the same, and built anew when it changes.
//
// Object names: "chatDetail"; "chatToolbar" with "chatTitle", "filesButton",
// "pinButton"; "rolesLoading"; "noTovrins"; the chat screen; "recentFilesBar";
// "dropOverlay"; "previewWindow"; "toast"; the failure alert "alert".
class MacChatDetail : public QWidget {
    Q_OBJECT
public:
    // They name the window's own shortcut for the command (MainWindow).
    static inline const QString pinOnHelp = QStringLiteral("Always on Top \u2014 on (Ctrl+Shift+T)");
    static inline const QString pinOffHelp = QStringLiteral("Keep window always on top (Ctrl+Shift+T)");
    static inline const QString noTovrinsTitle = QStringLiteral("No Tovrins");
    static inline const QString noTovrinsMessage = QStringLiteral(
        "Create a Tovrin at console.kestrova.ai to start chatting.");

    MacChatDetail(AppState &app, std::function<void()> openFiles, QWidget *parent = nullptr);
    ~MacChatDetail() override;

    // "roleId-version" of the selected Tovrin; none without one.
    std::optional<QString> chatIdentity() const;
    QWidget *chatScreen() const { return m_chatScreen; }
    MacRecentFilesBar *recentFiles() const { return m_recentFiles; }
    StackmerePreviewer &previewer() const { return *m_previewer; }
    // None until the first preview.
    StackmerePreviewWindow *previewWindow() const { return m_previewWindow; }
    const std::optional<StackmereFailure> &fileFailure() const { return m_fileFailure; }
    const std::optional<QString> &fileToast() const { return m_fileToast; }
    bool dropTargeted() const { return m_dropTargeted; }
    QWidget *failureAlert() const;

    // ----- Drop to attach, over a drag's data
    // Whether a drag with this data may land: a stored-file reference, or at least
    // one local file (not a folder). Web addresses alone are refused.
    static bool acceptsDrop(const QMimeData *mime);
    // Attaches what the drop carries to the selected Tovrin's chat; true when the
    // drop is taken. Every drop ends what a drag inside the client left pending.
    static bool performDrop(AppState &app, const QMimeData *mime);
    static void attachDroppedStoredFile(AppState &app, const QByteArray &payload);
    // The MIME type a dropped file is uploaded with: by its extension, else
    // "application/octet-stream".
    static QString droppedFileMimeType(const QString &name);
    // Returns how many files were handed to the chat.
    static int attachDroppedFileURLs(AppState &app, const QList<QUrl> &urls);

    // The storage failure alert's refresh: the selected Tovrin's list again.
    void refreshAfterFailure();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void sync();
    void syncPin();
    void returnChatButton();
    void setDropTargeted(bool targeted);
    void takePreviewerError();
    void takePreviewerToast();

    AppState &m_app;
    std::function<void()> m_openFiles;
    std::unique_ptr<StackmerePreviewer> m_previewer;
    QWidget *m_toolbar;
    QWidget *m_rule;
    QLabel *m_title;
    QToolButton *m_pin;
    QVBoxLayout *m_main;
    BusyIndicator *m_loading;
    StackmereEmptyState *m_empty = nullptr;
    QPointer<QWidget> m_chatScreen;
    // The chat screen's own toolbar button, shown in our toolbar while it is shown.
    QPointer<QWidget> m_chatButton;
    QWidget *m_filesButton = nullptr;
    QString m_shownIdentity;
    MacRecentFilesBar *m_recentFiles;
    DropOverlay *m_overlay;
    StackmerePreviewWindow *m_previewWindow = nullptr;
    std::optional<StackmereFailure> m_fileFailure;
    std::optional<QString> m_fileToast;
    StackmereFailureAlert *m_alert;
    StackmereToastModifier *m_toast;
    bool m_dropTargeted = false;
};
