#pragma once
// Shared helpers of the profile tests: the language library in use for every test (so error texts are the
// catalog's), items of a sequence as plain values, UTF-8 views of Strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/lib/framework/profile/ProfileInterfaces.h"

namespace profile_test {

using Korvath::Profile::ProfileItem;
using Korvath::Util::String;

// With the language library of the output folder, or with none at all.
void useLanguageLibrary(bool use);

std::string utf8(const String& s);

struct Item {
    std::string key;
    std::string value;
    bool hasValue;
    bool operator==(const Item&) const = default;
};
void PrintTo(const Item& item, std::ostream* os);

std::vector<Item> items(const Korvath::Profile::ProfileSequence& sequence);
// Walks begin(spec) to end() of a reader.
std::vector<Item> walk(Korvath::Profile::IProfileReader& reader, const String& spec);

}  // namespace profile_test
