#pragma once

#include "background/MacWorkflowFilePickerModel.h"
#include "background/SheetPage.h"

class BGEmpty;
class InsetSection;
class PaintedRowList;
class QLineEdit;
class QPushButton;
class ViewTask;

// Chooses up to 12 of a Tovrin's stored files for a workflow: a searchable list with
// check marks, "Cancel" and "Done (<n>)". It loads once when shown.
//
// Object names: "cancelButton", "doneButton", "searchField", "fileList",
// "pickerLoading", "pickerEmpty".
class MacWorkflowFilePicker : public SheetPage {
    Q_OBJECT
public:
    static inline const QSize sheetSize{420, 480};

    MacWorkflowFilePicker(APIClient &api, QString roleId, QList<WorkflowFile> already,
                          std::function<void(QList<WorkflowFile>)> onDone, QWidget *parent = nullptr);
    ~MacWorkflowFilePicker() override;

    MacWorkflowFilePickerModel &model() { return m_model; }
    PaintedRowList *fileList() const { return m_list; }
    QList<WorkflowFile> shownFiles() const { return m_rows; }

private:
    void render();

    MacWorkflowFilePickerModel m_model;
    QList<WorkflowFile> m_rows;
    QPushButton *m_done = nullptr;
    QLineEdit *m_search = nullptr;
    QWidget *m_loading = nullptr;
    BGEmpty *m_empty = nullptr;
    InsetSection *m_section = nullptr;
    PaintedRowList *m_list = nullptr;
    ViewTask *m_load = nullptr;
};
