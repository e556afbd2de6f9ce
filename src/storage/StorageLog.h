#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStorage)
// The upload records file.
Q_DECLARE_LOGGING_CATEGORY(lcUploadRecords)
