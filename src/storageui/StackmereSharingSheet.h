#pragma once

#include "storageui/StackmereSharingSheetModel.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class AlertBinding;
class BusyIndicator;
class ElidedLabel;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class StackmereEmptyState;
class StackmereFailureAlert;
class ViewTask;

// The sheet in which the owner of a private stored file shares it with teammates,
// changes a teammate's access between view and edit, and revokes it (after a
// confirmation). Its rules are StackmereSharingSheetModel's; it loads once when
// shown. 520 × 540 points; opened with open().
//
// Object names: "sharingSheet"; "sharingDoneButton", "sharingLoading",
// "sharingLoadError" (empty state), "sharingForm", "sharingConflictBanner",
// "sharingRefreshError", "sharingOnlyYou", "sharingGrantRow" (one per grant; its
// "grantMenuButton", "grantRevokeButton", "grantRevokedBadge", "grantSpinner"),
// "sharingTeammatePicker", "sharingViewButton", "sharingEditButton",
// "sharingShareButton", "sharingNoEligible", "sharingErrorAction".
class StackmereSharingSheet : public QDialog {
    Q_OBJECT
public:
    // `onChanged` runs after each change the server answered with a result (the
    // storage window refreshes the Tovrin's file list there).
    StackmereSharingSheet(StackmereFile file, StackmereScope scope, std::function<void()> onChanged,
                          APIClient *api = nullptr, QWidget *parent = nullptr);
    ~StackmereSharingSheet() override;

    StackmereSharingSheetModel &model() const { return *m_model; }
    // The revocation's confirmation, while shown.
    QWidget *revokeConfirmation() const;

private:
    void refresh();
    void rebuildGrants();
    void refreshAddSection();
    QWidget *makeGrantRow(const SMGrant &grant);
    QWidget *errorActionButton(const StackmereError &error, QWidget *parent);

    std::shared_ptr<StackmereSharingSheetModel> m_model;
    BusyIndicator *m_headerSpinner;
    QStackedWidget *m_stack;
    QWidget *m_loadingPage;
    StackmereEmptyState *m_errorPage;
    QWidget *m_form;
    ElidedLabel *m_fileName;
    ElidedLabel *m_fileLocation;
    QWidget *m_conflict;
    QWidget *m_refreshError;
    QLabel *m_refreshErrorText;
    QWidget *m_refreshErrorActionSlot;
    QLabel *m_onlyYou;
    QVBoxLayout *m_grantList;
    QList<QWidget *> m_grantRows;
    QWidget *m_addControls;
    QComboBox *m_teammates;
    QPushButton *m_viewButton;
    QPushButton *m_editButton;
    QPushButton *m_shareButton;
    BusyIndicator *m_shareSpinner;
    QLabel *m_noEligible;
    StackmereFailureAlert *m_alert;
    AlertBinding *m_revokeAlert;
    ViewTask *m_firstLoad;
    QList<SMTeammate> m_shownEligible;
    std::optional<StackmereError> m_shownActionError;
};
