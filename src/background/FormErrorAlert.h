#pragma once

#include "ui/AlertBinding.h"

#include <QMessageBox>
#include <QString>

// The alert of a form whose submission failed: `title`, the model's error message
// and "OK"; dismissing it clears the message. Re-shown through the binding's sync()
// whenever the message changes.
template<typename Model>
AlertBinding *formErrorAlert(QWidget *owner, Model &model, QString title)
{
    return new AlertBinding(
        owner, [&model] { return model.errorMessage().has_value(); }, [&model] { model.setErrorMessage(std::nullopt); },
        [&model, title] {
            return AlertBinding::Content{title,
                                         model.errorMessage().value_or(QString()),
                                         {{QStringLiteral("OK"), QMessageBox::RejectRole, {}}}};
        },
        owner);
}
