#pragma once
// Key containers on disk: <platform root>/crypt/keys/<CurrentUser|LocalMachine>/<hex of the UTF-8
// name>/ holding "meta" (the smart-card provider that keeps the container, empty for software
// providers) and one PKCS#8 file per key spec ("key1.p8", "key2.p8"), files 0600 in 0700 folders.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypt/Types.h"

namespace platform::crypt {

struct StoredKey {
    Bytes pkcs8;
    bool exportable = false;
};

struct ContainerContent {
    std::u16string cardProvider;          // empty: a software container
    std::map<DWORD, StoredKey> keys;      // by key spec
};

std::string containerFolder(std::u16string_view name, bool machine);
bool containerExists(const std::string& folder);
std::optional<ContainerContent> loadContainer(const std::string& folder);
// False when it exists already or cannot be written.
bool createContainer(const std::string& folder, const std::u16string& cardProvider);
bool deleteContainer(const std::string& folder);
bool saveContainerKey(const std::string& folder, DWORD keySpec, const StoredKey& key);
std::vector<std::u16string> listContainers(bool machine);

// The user's default container name (the login name).
std::u16string defaultContainerName();

}  // namespace platform::crypt
