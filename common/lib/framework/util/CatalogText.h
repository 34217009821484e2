#pragma once
#include "common/lib/framework/util/String.h"

namespace Korvath::Util {

// A catalog text and whether the catalog supplied it.
struct CatalogText {
    String text;
    bool present = false;
};

}  // namespace Korvath::Util
