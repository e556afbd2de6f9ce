#pragma once

#include <QString>

// Folders the client writes to.
namespace Paths {

// The temporary folder: private to the user (mode 0700), under the cache location,
// never the shared /tmp itself. Created on first use.
QString temporaryFolder();

// Application Support: the per-user data folder; empty when it cannot be made.
QString applicationSupportFolder();

// Makes `path` and its missing parents, each new one private to the user (0700).
bool makePrivateFolder(const QString &path);

}  // namespace Paths
