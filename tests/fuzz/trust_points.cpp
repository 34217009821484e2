// The trust-point file an administrator names in the registry: counted records of length-prefixed fields,
// each ending in a DER certificate that goes into a memory store. The reader takes a path, so the bytes go
// to a file of the program's scratch folder first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "common/lib/framework/cryptocapi/TrustPoints.h"
#include "tests/fuzz/FuzzScratch.h"

namespace JITC = Korvath::Crypto::JITC;

namespace {
fuzz::ScratchFolder scratch(true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = scratch.path() + "/trustpoints.tpl";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        JITC::CertStore store;
        store.path = path;
        JITC::TrustPointListFile file(path, true);
        file.readTrustPointRecords(store);
        file.close();
        JITC::loadTrustPointStore(store);
    } catch (const std::exception&) {
        // Corrupt file (77) or a certificate the store refuses: what the validation reports.
    }
    return 0;
}
