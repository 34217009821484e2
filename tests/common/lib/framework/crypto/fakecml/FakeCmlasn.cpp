// A stand-in for the library's certificate decoder: a certificate whose first byte is 'X' does not decode.
#include "common/lib/framework/cryptocml/CmlApi.h"

extern "C" {

__attribute__((visibility("default"))) int16_t CM_DecodeCert(const CmlBytes* cert, CmlDecodedCert** decoded) {
    static const CmlGeneralName url{7, "http://127.0.0.1:9/end.crl"};
    static const CmlDistPoint point{0, &url};
    static CmlDecodedCert result{"CN=End", &point};
    if (cert->num == 0 || cert->data[0] == 'X') return 9;
    if (cert->data[0] == 'Y') return 3;
    if (cert->data[0] == 'Z') return 0;   // success without a certificate
    *decoded = &result;
    return 0;
}

__attribute__((visibility("default"))) void CM_FreeCert(CmlDecodedCert** decoded) { *decoded = nullptr; }

}
