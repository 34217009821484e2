#pragma once
// The parsed form of each hive file, kept between queries (platform/base/KeptFiles.h says when a query
// reads the file again).
#include <memory>

#include "platform/base/KeptFiles.h"
#include "platform/base/Types.h"
#include "platform/registry/HiveModel.h"
#include "platform/registry/HiveStore.h"

namespace platform::registry {

// As loadHive, sharing the parsed hive; the tree must not be changed.
DWORD readHive(Hive hive, std::shared_ptr<const Key>& root);

// While one lives on a thread, the thread reads each hive file once and every query of the thread sees that
// version: one request's many settings come from one state of the registry, without a stat per query.
// Changes made through modifyHive on the thread drop its version of that hive. The platform root is looked up
// at the first read of each hive. Nests.
class HiveSnapshot {
public:
    HiveSnapshot();
    ~HiveSnapshot();
    HiveSnapshot(const HiveSnapshot&) = delete;
    HiveSnapshot& operator=(const HiveSnapshot&) = delete;
};
void forgetSnapshotOf(Hive hive);

// How long a file's times must lie in the past before its parse is kept; zero keeps every parse (tests
// that need the kept parse use it and restore kDefaultSettleMillis).
using platform::kDefaultSettleMillis;
void setHiveSettleMillis(long millis);

// Drops every parsed hive (tests start from none).
void forgetParsedHives();

}  // namespace platform::registry
