#pragma once

#include "files/StackmerePickerModel.h"

#include <QDialog>

#include <functional>
#include <optional>

#include <vector>

class BusyIndicator;
class PaintedRowList;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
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
// The list is a PaintedRowList of section headers and file rows, answered on demand
// from the model's sections: a change makes no object per file, and only the rows in
// view are measured and painted. Screen readers get a list named "Files" whose file
// rows are list items that can be ticked (headers and files that cannot be attached
// read as unavailable).
//
// Object names: "stackmerePicker", "pickerSearch", "pickerSpinner", "pickerSelectTovrin",
// "pickerLoading", "pickerLoadError", "pickerNoFiles" (empty states), "pickerList"
// (the sections and rows, in the scroll area "pickerScroll"), "pickerBanner" (with "pickerBannerText"), "pickerErrorAction",
// "pickerCancelButton", "pickerAttachButton".
class StackmerePicker : public QDialog {
    Q_OBJECT
public:
    enum class Row { header, file };

    StackmerePicker(std::optional<QString> customerId, std::optional<QString> roleId,
                    std::function<void(QList<StackmereFile>)> onStage, StackmereStore &store,
                    QWidget *parent = nullptr);
    ~StackmerePicker() override;

    StackmerePickerModel &model() const { return *m_model; }
    // The list as shown: section headers and file rows, in order (its rows' texts are a
    // header's title or a file's name).
    PaintedRowList *list() const { return m_list; }
    QScrollArea *scrollArea() const { return m_scroll; }
    Row rowKind(int row) const;
    // The file of a file row, or nullptr.
    const StackmereFile *fileAt(int row) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void rebuildRows();
    void refreshErrorAction(QWidget *slot, const std::optional<StackmereError> &error);
    void toggleRow(int row);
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
    QScrollArea *m_scroll;
    PaintedRowList *m_list;
    // The rows as shown: a section, and a file in it (-1 for the section's header).
    struct Shown {
        int section;
        int file;
    };
    QList<StackmerePickerModel::Section> m_sections;
    std::vector<Shown> m_shown;
    QStringList m_headerKeys;  // each section header's key for its cached height
    // What the rows were built from: the scope's files and the search.
    QList<StackmereFile> m_shownFiles;
    QString m_shownSearch;
    bool m_shownList = false;
    QPushButton *m_cancel;
    QPushButton *m_attach;
    ViewTask *m_load;
    std::optional<StackmereError> m_shownBannerError;
    std::optional<StackmereError> m_shownLoadError;
};
