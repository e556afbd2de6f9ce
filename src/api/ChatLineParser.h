#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The label of a tool activity code as the chat shows it while a tool works.
// `resultCount` is the raw "result_count" member (none when the event had none).
// Always gives a text: an unknown code reads "Working…".
QString toolActivityLabel(const QString &activityCode, const std::optional<QJsonValue> &resultCount);
