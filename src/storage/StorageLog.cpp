#include "storage/StorageLog.h"

Q_LOGGING_CATEGORY(lcStorage, "kestrova.storage")
Q_LOGGING_CATEGORY(lcUploadRecords, "kestrova.storage.records")
