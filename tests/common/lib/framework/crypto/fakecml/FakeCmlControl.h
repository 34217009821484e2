#pragma once
// The script of the fake library and what it saw.
#include <cstdint>

#include "common/lib/framework/cryptocml/CmlApi.h"

extern "C" {
struct FakeCmlControl {
    int16_t createStatus = 0;
    int16_t retrieveStatus = 0;
    const CmlErrorEntry* errors = nullptr;
    uint32_t recordSize = 0;
    char folder[512] = {};
    int destroyed = 0;
    int keysOut = 0;
};
}
