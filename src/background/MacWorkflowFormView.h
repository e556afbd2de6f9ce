#pragma once

#include "background/MacWorkflowFormModel.h"
#include "background/SheetPage.h"

#include <QPointer>

class AlertBinding;
class GrowingTextEdit;
class InsetSection;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ToggleSwitch;

// The form that starts a structured workflow of one kind: the Tovrin, the kind's
// texts, files from the Tovrin's storage (through the file picker) and the options.
//
// Object names: "cancelButton", "startButton", "roleSection", "rolePicker",
// "goalField", "audienceField", "periodField", "criteriaField", option fields
// "option-<n>" with "removeOption-<n>", "addOptionButton", "filesButton", file rows
// "pickedFile-<n>" with "mapsTo-<n>" and "unsendable-<n>", "unsendableNote",
// "sourcesField", "formatField", "notifySwitch"; the picker sheet "filePickerSheet".
class MacWorkflowFormView : public SheetPage {
    Q_OBJECT
public:
    static inline const QSize sheetSize{460, 560};

    MacWorkflowFormView(APIClient &api, WorkflowKind kind, QList<Role> roles, std::function<void(QString)> onCreated,
                        QWidget *parent = nullptr);
    ~MacWorkflowFormView() override;

    MacWorkflowFormModel &model() { return m_model; }
    AlertBinding *alert() const { return m_alert; }
    QDialog *pickerSheet() const { return m_pickerSheet; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void renderOptions();
    void renderFiles();
    void syncPicker();

    APIClient *m_api;
    MacWorkflowFormModel m_model;
    AlertBinding *m_alert = nullptr;
    QPushButton *m_start = nullptr;
    QComboBox *m_role = nullptr;
    GrowingTextEdit *m_goal = nullptr;
    InsetSection *m_options = nullptr;
    QWidget *m_optionRows = nullptr;
    QPushButton *m_addOption = nullptr;
    InsetSection *m_files = nullptr;
    QPushButton *m_filesButton = nullptr;
    QWidget *m_fileRows = nullptr;
    QLabel *m_unsendable = nullptr;
    QPointer<QDialog> m_pickerSheet;
};
