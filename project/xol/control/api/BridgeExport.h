#pragma once
// The library is built with hidden visibility; only the bridge's own exports carry this mark.
#define LUMO_BRIDGE_EXPORT __attribute__((visibility("default")))
