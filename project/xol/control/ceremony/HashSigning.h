#pragma once
// The signed hash response for one approval: the server's hash signed with the chosen key, encrypted for
// the server, with the renewed session.
#include <functional>
#include <map>
#include <string>

#include "common/lib/util/ByteBuffer.h"
#include "project/xol/control/ceremony/ApprovalTokens.h"
#include "project/xol/control/ceremony/CControl.h"
#include "project/xol/control/qivprotocol/TokenProtocolInfo.h"

namespace Korvath::SigCtrl {

struct HashResponseHooks {
    const ByteBuffer* serverCert = nullptr;
    void (*log)(int level, const char* format, ...) = nullptr;
    std::function<ByteBuffer(const ByteBuffer& hash)> signDigest;
    std::function<ByteBuffer(const ByteBuffer& data, const ByteBuffer& certificate)> encrypt;  // throws ERROR_CODE 9
    ChainHook buildChain;
    RandomSource random;  // empty: a response renews the approval's session, never starts one
    int signFailure = 41; // the result of a failed signature
};

// A BridgeResultCode; response is written only on success.
int sign_hash(SigningCertificateRecord& record, const ByteBuffer& serverCert, const ByteBuffer& content,
              const std::map<std::string, std::string>& fields, const QivProtocol::TokenProtocolInfo& protocol,
              ByteBuffer& sessionRecord, ByteBuffer& response);
int make_signed_hash_response(const HashResponseHooks& hooks, const ByteBuffer& content,
                              const std::map<std::string, std::string>& fields,
                              const QivProtocol::TokenProtocolInfo& protocol, ByteBuffer& sessionRecord,
                              ByteBuffer& response);
ByteBuffer sign_hash_in_store(const SigningCertificateRecord& record, const ByteBuffer& hash);
ByteBuffer encrypt_for_server(const ByteBuffer& data, const ByteBuffer& certificate);

}  // namespace Korvath::SigCtrl
