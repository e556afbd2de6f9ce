#pragma once

#include "records/Role.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class APIClient;

// What the schedule form and the workflow forms share: the Tovrins to choose from and
// the chosen one, the one request at a time with its failure text, and the signals
// their sheets follow. Each form adds its own fields, rules and request.
class TaskFormModel : public QObject {
    Q_OBJECT
public:
    const QList<Role> &roles() const { return m_roles; }
    const QString &roleId() const { return m_roleId; }
    void setRoleId(QString roleId);
    // The Tovrin picker shows for two or more Tovrins.
    bool showsRolePicker() const { return m_roles.size() >= 2; }
    // The form was shown: without a chosen Tovrin, the first one.
    void appeared();

    bool submitting() const { return m_submitting; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);

signals:
    void changed();
    void submittingChanged();
    void errorMessageChanged();
    // Done: the sheet closes.
    void dismissRequested();

protected:
    TaskFormModel(APIClient &api, QList<Role> roles, QObject *parent);

    void setSubmitting(bool submitting);
    // Another Tovrin was chosen; called before `changed` fires.
    virtual void roleChanged() {}

    APIClient *m_api;
    QList<Role> m_roles;
    QString m_roleId;
    bool m_submitting = false;
    std::optional<QString> m_errorMessage;
    // False once the form is gone: a request's answer then lands nowhere.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
