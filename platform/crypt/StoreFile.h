#pragma once
// The on-disk form of a system store: its certificates in store order, each with its properties.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/KeptFiles.h"
#include "platform/crypt/Types.h"

namespace platform::crypt {

struct StoredCert {
    Bytes der;
    std::map<DWORD, Bytes> props;
};

std::string encodeStoreFile(const std::vector<StoredCert>& certs);
// nullopt for a damaged file (bad magic, truncated record).
std::optional<std::vector<StoredCert>> decodeStoreFile(std::string_view bytes);

// Folder of a system store: <platform root>/crypt/stores/<CurrentUser|LocalMachine>/<NAME>, the
// name upper-cased. nullopt for a name that is empty or holds anything but letters, digits, '_',
// '-' and '.' (or starts with '.'), so that no name can leave the stores folder.
std::optional<std::string> systemStoreFolder(std::u16string_view name, bool machine);
// While one lives, the thread's store folders are found under the platform root it looked up when made:
// a call that opens several stores looks the root up once. Nests (the outermost one's root serves).
class StoreRootScope {
public:
    StoreRootScope();
    ~StoreRootScope();
    StoreRootScope(const StoreRootScope&) = delete;
    StoreRootScope& operator=(const StoreRootScope&) = delete;
private:
    std::string root_;
    bool owner_ = false;
};

// Reads and changes a store folder's file under an exclusive lock of the folder.
class StoreFileLock {
public:
    explicit StoreFileLock(const std::string& folder);
    ~StoreFileLock();
    StoreFileLock(const StoreFileLock&) = delete;
    StoreFileLock& operator=(const StoreFileLock&) = delete;
    bool locked() const { return fd_ >= 0; }
private:
    int fd_ = -1;
};
std::optional<std::vector<StoredCert>> readStoreFolder(const std::string& folder);   // missing file: empty
// The same, from the kept reading while the file is unchanged (platform/base/KeptFiles.h): every chain
// build opens every system store. For opening a store, never for changing one.
std::optional<std::vector<StoredCert>> readStoreFolderKept(const std::string& folder);
KeptFiles<std::vector<StoredCert>>& keptStoreFiles();
bool writeStoreFolder(const std::string& folder, const std::vector<StoredCert>& certs);

}  // namespace platform::crypt
