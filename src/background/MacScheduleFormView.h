#pragma once

#include "background/MacScheduleFormModel.h"
#include "background/SheetPage.h"

class AlertBinding;
class GrowingTextEdit;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class ToggleSwitch;
class QWidget;

// The form that creates a recurring schedule: what the Tovrin should do, which
// Tovrin, the cadence and time, and whether the result is e-mailed.
//
// Object names: "cancelButton", "createButton", "promptField", "labelField",
// "roleSection", "rolePicker", "cadencePicker", "dayRow", "dayPicker", "timePicker",
// "notifySwitch".
class MacScheduleFormView : public SheetPage {
    Q_OBJECT
public:
    static inline const QSize sheetSize{460, 520};

    MacScheduleFormView(APIClient &api, QList<Role> roles, std::function<void()> onCreated, QWidget *parent = nullptr);
    ~MacScheduleFormView() override;

    MacScheduleFormModel &model() { return m_model; }
    AlertBinding *alert() const { return m_alert; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();

    MacScheduleFormModel m_model;
    AlertBinding *m_alert = nullptr;
    QPushButton *m_create = nullptr;
    GrowingTextEdit *m_prompt = nullptr;
    QLineEdit *m_label = nullptr;
    QComboBox *m_role = nullptr;
    QComboBox *m_cadence = nullptr;
    QWidget *m_dayRow = nullptr;
    QComboBox *m_day = nullptr;
    QTimeEdit *m_time = nullptr;
    ToggleSwitch *m_notify = nullptr;
};
