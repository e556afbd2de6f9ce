#pragma once

#include "files/StackmerePickerModel.h"

#include <QDialog>

#include <functional>
#include <optional>

class BusyIndicator;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class StackmereEmptyState;
class ViewTask;

// The sheet in which the user picks files already stored for a Tovrin and hands
// them to the chat as attachments; nothing is uploaded and no stored file changes.
// Its rules are StackmerePickerModel's. 560 × 520 points; the caller shows it
// (open() or exec()). Attach calls `onStage` once with the chosen files and closes
// the sheet (accepted); Cancel and Escape close it without calling it (rejected).
//
// The chat opens it as
//   auto *picker = new StackmerePicker(std::nullopt, chatRoleId, attach, StackmereStore::shared(), this);
//   picker->setAttribute(Qt::WA_DeleteOnClose);
//   picker->open();
//
// The list stays a QListView over a QStandardItemModel: the model is the list's face to
// screen readers (a check state per file) and to the sheet's callers. Measured with
// bench/list-bench at 5,000 files it misses the list targets (open 6–20 × the 16-file
// open, a search keystroke 26–44 ms); the time goes into working out the sections and
// making an item per file at each change, not into the view's scrolling (frames
// under 7 ms). A model that answers rows on demand is the way to meet them.
//
// Object names: "stackmerePicker", "pickerSearch", "pickerSpinner", "pickerSelectTovrin",
// "pickerLoading", "pickerLoadError", "pickerNoFiles" (empty states), "pickerList"
// (the sections and rows), "pickerBanner" (with "pickerBannerText"), "pickerErrorAction",
// "pickerCancelButton", "pickerAttachButton".
class StackmerePicker : public QDialog {
    Q_OBJECT
public:
    // Item data of the list's rows.
    enum Role {
        kindRole = Qt::UserRole + 1,  // Row
        fileIdRole,
        subtitleRole,
        iconRole,
        selectedRole,
        attachableRole,
        badgeRole,
        badgeAccentRole,
    };
    enum class Row { header, file };

    StackmerePicker(std::optional<QString> customerId, std::optional<QString> roleId,
                    std::function<void(QList<StackmereFile>)> onStage, StackmereStore &store,
                    QWidget *parent = nullptr);
    ~StackmerePicker() override;

    StackmerePickerModel &model() const { return *m_model; }
    // The list as shown: section headers and file rows, in order.
    QStandardItemModel *rows() const { return m_rows; }
    QListView *list() const { return m_list; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void rebuildRows();
    void refreshErrorAction(QWidget *slot, const std::optional<StackmereError> &error);
    void toggleRow(const QModelIndex &index);
    void attach();

    StackmerePickerModel *m_model;
    BusyIndicator *m_spinner;
    QLineEdit *m_search;
    QStackedWidget *m_stack;
    StackmereEmptyState *m_selectTovrin;
    QWidget *m_loading;
    StackmereEmptyState *m_loadError;
    StackmereEmptyState *m_noFiles;
    QWidget *m_listPage;
    QWidget *m_banner;
    QLabel *m_bannerText;
    QWidget *m_bannerActionSlot;
    QListView *m_list;
    QStandardItemModel *m_rows;
    QPushButton *m_cancel;
    QPushButton *m_attach;
    ViewTask *m_load;
    std::optional<StackmereError> m_shownBannerError;
    std::optional<StackmereError> m_shownLoadError;
    QStringList m_shownShape;
};
