/*
 * Turns certificate names into X.500 text and keeps the eight newest results in a mutex-guarded
 * list that drops its oldest entry when full.
 */
#include "common/lib/framework/cryptocapi/NameTextCache.h"

#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "platform/crypt/NameText.h"

namespace Korvath::Crypto {

namespace {

constexpr size_t kKept = 8;

struct KeptText {
    pc::CERT_NAME_BLOB name;
    std::u16string text;   // kept as plain characters: a String handed out is never shared across threads
};

struct Cache {
    std::mutex mutex;
    std::deque<KeptText> kept;   // the latest first
};

Cache& cache() {
    static Cache instance;
    return instance;
}

}  // namespace

String cachedNameText(const pc::CERT_NAME_BLOB& name) {
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (const KeptText& k : c.kept)
            if (k.name == name) return String(k.text.c_str());
    }
    // Converted with the lock released, so that a conversion holds up no other thread. Two threads
    // that miss the same name may both insert it, with equal texts.
    std::u16string text = pc::nameToString(name, pc::CERT_X500_NAME_STR);
    // Must be made before text is moved into the list.
    String out(text.c_str());
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.kept.size() == kKept) c.kept.pop_back();
    c.kept.push_front(KeptText{name, std::move(text)});
    return out;
}

void clearNameTextCacheForTesting() {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.kept.clear();
}

}  // namespace Korvath::Crypto
