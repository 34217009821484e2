// A stand-in for the Certificate Management Library's session and validation calls, scripted by the test
// through fakeCmlControl.
#include <cstring>

#include "common/lib/framework/cryptocml/CmlApi.h"
#include "tests/common/lib/framework/crypto/fakecml/FakeCmlControl.h"

extern "C" {

// One exported global holds both script and record: a test sets the statuses and the error list
// here, the code under test calls the CM_ functions, and each call leaves its trace.
// CM_CreateSessionExt records the settings' size and folder before it looks at the scripted
// status, so a refused session still shows what was asked for.
__attribute__((visibility("default"))) FakeCmlControl fakeCmlControl;

#ifndef FAKE_CML_WITHOUT_CREATE_SESSION
__attribute__((visibility("default"))) int16_t CM_CreateSession(uint32_t*) { return 0; }
#endif

__attribute__((visibility("default"))) int16_t CM_CreateSessionExt(uint32_t* session, const uint8_t* settings) {
    uint32_t size = 0;
    std::memcpy(&size, settings, 4);
    const char* folder = nullptr;
    std::memcpy(&folder, settings + kCmlSettingsFolderOffset, sizeof folder);
    fakeCmlControl.recordSize = size;
    // At most 511 characters are copied, so the zero in the last byte stays as the terminator.
    std::strncpy(fakeCmlControl.folder, folder ? folder : "", sizeof fakeCmlControl.folder - 1);
    if (fakeCmlControl.createStatus != 0) return fakeCmlControl.createStatus;
    *session = 42;
    return 0;
}

__attribute__((visibility("default"))) int16_t CM_DestroySession(uint32_t* session) {
    ++fakeCmlControl.destroyed;
    *session = 0;
    return 0;
}

__attribute__((visibility("default"))) int16_t CM_RetrieveKey(uint32_t, const CmlBytes*, int32_t, CmlValidKey** key, int32_t) {
    static CmlValidKey validKey;
    validKey.errors = fakeCmlControl.errors;
    *key = &validKey;
    // Counted and handed out even when retrieveStatus is a failure; keysOut returns to 0 only if
    // the caller frees the key then too.
    ++fakeCmlControl.keysOut;
    return fakeCmlControl.retrieveStatus;
}

__attribute__((visibility("default"))) void CM_FreeValidKey(CmlValidKey** key) {
    --fakeCmlControl.keysOut;
    *key = nullptr;
}

}
