#pragma once
// Loading and saving hive files. Readers take no lock: a hive file is only ever replaced by rename, so a
// read sees one whole version. Writers serialise on the hive's lock file (flock, also between threads) and
// read the current version under the lock before changing it.
#include <functional>
#include <string>

#include "platform/base/Types.h"
#include "platform/registry/HiveModel.h"

namespace platform::registry {

enum class Hive { classesRoot, currentUser, localMachine };

// The hive's name in its file names ("HKCU").
const char* fileName(Hive hive);
std::string hiveDirectory();
std::string hiveFile(Hive hive);

// ERROR_SUCCESS with the hive (empty when its file does not exist yet), ERROR_REGISTRY_CORRUPT or
// ERROR_REGISTRY_IO_FAILED.
DWORD loadHive(Hive hive, Key& root);

// Whether this process may change the hive: its file's permissions decide (the folder's when there is no
// file yet), as for any file the user may or may not write.
bool mayWriteHive(Hive hive);

// ERROR_ACCESS_DENIED when the hive may not be written (mayWriteHive). Runs `change` on the current hive under the lock; saves when it returns ERROR_SUCCESS and set `changed`.
using HiveChange = std::function<DWORD(Key& root, bool& changed)>;
DWORD modifyHive(Hive hive, const HiveChange& change);

}  // namespace platform::registry
