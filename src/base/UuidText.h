#pragma once

#include <QString>
#include <QUuid>

// UUID text as the client writes it: 36 characters, upper case, no braces.
inline QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

inline QString newUuidText()
{
    return uuidText(QUuid::createUuid());
}

// Lower-case form, where lower case is asked for (turn identifiers).
inline QString newLowerUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
