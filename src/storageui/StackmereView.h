#pragma once

#include "storageui/StackmereViewModel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class AlertBinding;
class AppState;
class BusyIndicator;
class LinearProgressBar;
#include <QFileDialog>
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class SegmentedControl;
class StackmereEmptyState;
class StackmereFailureAlert;
class StackmereFileList;
class StackmerePreviewWindow;
#include "storageui/StackmereSharingSheet.h"
class StackmereToastModifier;
class StackmereUploadRows;
class ViewClock;
class ViewTask;

// The storage window's content: the selected Tovrin's stored files in four tabs
// with counts, the quota bar, the upload rows, the loading, empty and error states,
// one row per file with its actions, drops of files to upload, and the previews,
// sheets and alerts that the file actions present. Its rules are
// StackmereViewModel's; every presentation builds a new one, so the tab and the
// quota start afresh.
//
// Object names: "stackmereView"; toolbar "uploadsMenuButton" (menu "uploadsMenu"
// with "addFilesAction", "photoLibraryAction"), "refreshButton", "refreshSpinner";
// header "tabPicker", "roleHint", "quotaBar", "quotaText"; list area pages
// "signInState", "loadingState", "loadErrorState", "fileListPage"; in the list
// "refreshBanner" ("bannerTitle", "bannerMessage", "bannerLastList",
// "bannerAction"), "uploadRows", "fileList", "tabEmptyState"; each file's row
// "fileRow" with "rowActions" (quick buttons "quickOpen", "quickSave",
// "quickShare", "quickLink", "quickDelete"; "rowMenuButton"); "dropHighlight";
// "toast"; dialogs "fileImporter", "photoPicker", "sharingSheet", "previewWindow".
class StackmereView : public QWidget {
    Q_OBJECT
public:
    // `clock` times the toast and the upload rows (the real clock unless given).
    explicit StackmereView(AppState &app, QWidget *parent = nullptr, ViewClock *clock = nullptr);
    ~StackmereView() override;

    StackmereViewModel &model() const { return *m_model; }
    // Room at the toolbar's end for the presenter's own buttons ("Done").
    QHBoxLayout *toolbarTrailing() const { return m_toolbarTrailing; }
    // The menu of a file's actions, as its row's menu button and right click show it.
    QMenu *fileActionsMenu(const StackmereFile &file, QWidget *parent);

    StackmereFileList *fileList() const { return m_fileList; }
    StackmerePreviewWindow *previewWindow() const { return m_preview; }
    StackmereSharingSheet *sharingSheet() const { return m_sharing; }
    QFileDialog *fileImporter() const { return m_importer; }
    // The confirmation or alert on screen for each state, or null.
    QWidget *linkConfirmation() const;
    QWidget *deleteConfirmation() const;
    QWidget *linkCreatedAlert() const;
    QWidget *roleHintAlert() const;
    QWidget *failureAlert() const;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildToolbar();
    void buildHeader();
    void buildListArea();
    void wireModel();
    void refresh();
    void refreshUploads();
    void refreshHeader(const StackmereViewModel::GroupedFiles &groups);
    void refreshBanner();
    void showFileImporter();
    void showPhotoPicker();
    void showSharingSheet();
    QWidget *makeRow(const StackmereFile &file, QWidget *parent);
    void updateRow(QWidget *row, const StackmereFile &file);
    void startDrag(const StackmereFile &file, QWidget *source);
    QPushButton *errorActionButton(StackmereViewModel::ErrorAction action, QWidget *parent);
    bool acceptsDrag(const QMimeData *mime, QObject *source) const;
    void takeAnchor();
    void keepAnchor();

    StackmereViewModel *m_model;
    ViewClock *m_clock;

    QHBoxLayout *m_toolbarTrailing;
    QToolButton *m_uploadsButton;
    QToolButton *m_refreshButton;
    BusyIndicator *m_refreshSpinner;

    SegmentedControl *m_tabs;
    QList<StackmereViewModel::FileTab> m_shownTabs;
    QWidget *m_roleHint;
    QWidget *m_quotaBar;
    QLabel *m_quotaText;
    LinearProgressBar *m_quotaProgress;

    QStackedWidget *m_stack;
    StackmereEmptyState *m_signIn;
    QWidget *m_loading;
    StackmereEmptyState *m_loadError;
    std::optional<StackmereError> m_shownLoadError;
    QScrollArea *m_scroll;
    QWidget *m_banner;
    QLabel *m_bannerTitle;
    QLabel *m_bannerMessage;
    QLabel *m_bannerLastList;
    QWidget *m_bannerActionSlot;
    std::optional<StackmereViewModel::ErrorAction> m_shownBannerAction;
    StackmereUploadRows *m_uploadRows;
    StackmereFileList *m_fileList;
    QWidget *m_tabEmptyBox;
    StackmereEmptyState *m_tabEmpty;
    QWidget *m_dropHighlight;

    StackmereToastModifier *m_toast;
    StackmereFailureAlert *m_failureAlert;
    AlertBinding *m_linkConfirm;
    AlertBinding *m_deleteConfirm;
    AlertBinding *m_linkCreatedAlert;
    AlertBinding *m_roleHintAlert;
    StackmerePreviewWindow *m_preview;
    QPointer<StackmereSharingSheet> m_sharing;
    QPointer<QFileDialog> m_importer;
    QPointer<QFileDialog> m_photoPicker;
    ViewTask *m_load;
    // The first file row in view and its distance from the view's top, while the list
    // is scrolled: rows coming or going above it leave it where it is.
    struct Anchor {
        QString key;
        int offset = 0;
    };
    std::optional<Anchor> m_anchor;
    bool m_keepingAnchor = false;
};

// The storage window as the main window presents it: a sheet titled "Stackmere"
// holding a new StackmereView, with "Done" in its toolbar, at least 660 × 540
// points. Open it with open(); closing it ends the presentation.
//
//     auto *window = new StackmereWindow(appState, mainWindow);
//     window->setAttribute(Qt::WA_DeleteOnClose);
//     window->open();
//
// Object names: "stackmereWindow", "doneButton".
class StackmereWindow : public QDialog {
    Q_OBJECT
public:
    explicit StackmereWindow(AppState &app, QWidget *parent = nullptr, ViewClock *clock = nullptr);

    StackmereView *view() const { return m_view; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    StackmereView *m_view;
};
