/*
 * Generates RSA and EC keys and caches them by slot. RSA and EC have separate maps, so slot 0 of
 * one is unrelated to slot 0 of the other.
 */
#include "tests/support/pki/Keys.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace testsupport::pki {

Key makeRsaKey(int bits) {
    Key key = adoptKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    if (!key) throw std::runtime_error("RSA key generation failed");
    return key;
}

Key makeEcKey(const char* curve) {
    Key key = adoptKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    if (!key) throw std::runtime_error("EC key generation failed");
    return key;
}

namespace {
// The lock is held during generation, so two threads cannot make different keys for one slot. If
// make() throws, the slot stays null and the next call tries again.
Key pooled(std::map<int, Key>& pool, int slot, Key (*make)()) {
    static std::mutex m;
    std::lock_guard lock(m);
    auto& key = pool[slot];
    if (!key) key = make();
    return key;
}
}  // namespace

Key pooledRsaKey(int slot) {
    static std::map<int, Key> pool;
    return pooled(pool, slot, [] { return makeRsaKey(2048); });
}

Key pooledEcKey(int slot) {
    static std::map<int, Key> pool;
    return pooled(pool, slot, [] { return makeEcKey("P-256"); });
}

}  // namespace testsupport::pki
