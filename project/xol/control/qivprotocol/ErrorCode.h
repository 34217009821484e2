#pragma once
// Result vocabulary of the token layer and the ceremony flows; thrown by value inside the token code and
// returned as an int by the flows.

namespace Korvath::QivProtocol {

enum ERROR_CODE : int {
    TOKEN_OK = 0,
    INVALID_NONCE = 1,
    EXPIRED_NONCE = 2,
    INVALID_TOKEN = 3,
    UNSUPPORTED_LEDRANE = 4,
    TOKEN_NOT_SIGNED = 5,
    INVALID_TOKEN_SIGNATURE = 6,
    INVALID_TOKEN_SIGNATURE_CERTIFICATE = 7,
    TAMPERED_MESSAGE = 8,
    CANNOT_ENCRYPT_SIGNATURE = 9,
    CANNOT_GENERATE_NONCE = 10,
};

}  // namespace Korvath::QivProtocol
