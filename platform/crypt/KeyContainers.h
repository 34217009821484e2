#pragma once
// Key containers on disk: <platform root>/crypt/keys/<CurrentUser|LocalMachine>/<hex of the UTF-8
// name>/ holding "meta" (the smart-card provider that keeps the container, empty for software
// providers) and the key specs it holds with their "exportable" flag, and one PKCS#8 file per key
// spec ("key1.p8", "key2.p8"), files 0600 in 0700 folders. The PKCS#8 files are not encrypted: the
// file modes are what guards them. A key use reads only the file of the key it asks for.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypt/SecretBytes.h"
#include "platform/crypt/Types.h"

namespace platform::crypt {

struct StoredKey {
    SecretBytes pkcs8;
    bool exportable = false;
};

// What the "meta" file says; no key bytes.
struct ContainerContent {
    std::u16string cardProvider;          // empty: a software container
    std::map<DWORD, bool> exportable;     // the key specs present, by key spec
};

std::string containerFolder(std::u16string_view name, bool machine);
bool containerExists(const std::string& folder);
std::optional<ContainerContent> loadContainer(const std::string& folder);
// The key of one spec of a container whose "meta" was just read (`content`); nullopt when the
// content names no such key or its file is missing or unreadable.
std::optional<StoredKey> loadContainerKey(const std::string& folder, const ContainerContent& content, DWORD keySpec);
// False when it exists already or cannot be written.
bool createContainer(const std::string& folder, const std::u16string& cardProvider);
bool deleteContainer(const std::string& folder);
bool saveContainerKey(const std::string& folder, DWORD keySpec, const StoredKey& key);
std::vector<std::u16string> listContainers(bool machine);

// The user's default container name (the login name).
std::u16string defaultContainerName();

}  // namespace platform::crypt
