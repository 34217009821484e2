#pragma once
// What this program uses of the Certificate Management Library's interface: the calls it binds and the
// fields of the structures it reads. The library fills and frees the structures.
#include <cstdint>

extern "C" {

struct CmlBytes {
    uint32_t num;
    const uint8_t* data;
};

struct CmlGeneralName {
    uint16_t kind;          // 7: URL
    const char* text;
};

struct CmlDistPoint {
    uint8_t nameChoice;     // 0: full name
    const CmlGeneralName* firstName;
};

struct CmlDecodedCert {
    const char* nameText;               // the certificate's name as text
    const CmlDistPoint* crlDistPoint;   // first CRL distribution point, or null
};

struct CmlErrorEntry {
    const char* nameText;   // name of the certificate concerned
    int16_t code;
    const CmlErrorEntry* next;
};

struct CmlValidKey {
    const CmlErrorEntry* errors;
};

// The 112-byte session settings record; the configuration folder travels in it (offset 96, a pointer to
// its NUL-terminated path) so that no process-wide current folder has to change.
constexpr uint32_t kCmlSettingsSize = 112;
constexpr uint32_t kCmlSettingsFolderOffset = 96;

using CM_CreateSession_t = int16_t (*)(uint32_t*);
using CM_CreateSessionExt_t = int16_t (*)(uint32_t* sessionId, const uint8_t* settings);
using CM_DestroySession_t = int16_t (*)(uint32_t* sessionId);
using CM_RetrieveKey_t = int16_t (*)(uint32_t sessionId, const CmlBytes* cert, int32_t one, CmlValidKey** key, int32_t four);
using CM_FreeValidKey_t = void (*)(CmlValidKey** key);
using CM_DecodeCert_t = int16_t (*)(const CmlBytes* cert, CmlDecodedCert** decoded);
using CM_FreeCert_t = void (*)(CmlDecodedCert** decoded);

}
