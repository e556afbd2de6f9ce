#pragma once

#include "background/MacSchedulesModel.h"
#include "background/SheetPage.h"

#include "ui/KeyedChildren.h"

#include <QPointer>

#include <memory>

class AlertBinding;
class BGEmpty;
class QDialog;
class ViewTask;

// The user's recurring schedules, one section each, with the empty state, "Done",
// and "+" for a new schedule. It loads each time it is shown.
//
// Object names: "doneButton", "addScheduleButton", "schedulesEmpty", rows
// "scheduleRow" (see MacScheduleRow); the new-schedule sheet "scheduleFormSheet".
class MacSchedulesView : public SheetPage {
    Q_OBJECT
public:
    static inline const QSize sheetSize{500, 560};

    MacSchedulesView(APIClient &api, QList<Role> roles, QWidget *parent = nullptr);
    ~MacSchedulesView() override;

    MacSchedulesModel &model() { return m_model; }
    AlertBinding *alert() const { return m_alert; }
    QDialog *formSheet() const { return m_formSheet; }

private:
    void render();
    void syncForm();

    MacSchedulesModel m_model;
    AlertBinding *m_alert = nullptr;
    BGEmpty *m_empty = nullptr;
    QWidget *m_rows = nullptr;
    ViewTask *m_load = nullptr;
    QPointer<QDialog> m_formSheet;
    std::unique_ptr<KeyedChildren<QString>> m_keyed;
};
