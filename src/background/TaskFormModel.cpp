/*
 * Keeps the chosen role and the request state that forms share, announcing changes by signal.
 */
#include "background/TaskFormModel.h"

#include "base/Observable.h"

TaskFormModel::TaskFormModel(APIClient &api, QList<Role> roles, QObject *parent)
    : QObject(parent)
    , m_api(&api)
    , m_roles(std::move(roles))
{}

void TaskFormModel::setRoleId(QString roleId)
{
    if (m_roleId == roleId)
        return;
    m_roleId = std::move(roleId);
    roleChanged();
    emit changed();
}

void TaskFormModel::appeared()
{
    // An earlier choice is kept. Going through setRoleId makes the roleChanged hook and the
    // changed signal run for the default too.
    if (m_roleId.isEmpty() && !m_roles.isEmpty())
        setRoleId(m_roles.first().roleId);
}

void TaskFormModel::setSubmitting(bool submitting)
{
    setIfChanged(this, m_submitting, submitting, &TaskFormModel::submittingChanged);
}

void TaskFormModel::setErrorMessage(std::optional<QString> message)
{
    setIfChanged(this, m_errorMessage, std::move(message), &TaskFormModel::errorMessageChanged);
}
