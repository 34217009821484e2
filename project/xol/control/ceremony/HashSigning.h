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
    bool pemFilesSigning = false;  // the record's mode, as for the approval tokens
    void (*log)(int level, const char* format, ...) = nullptr;
    // 0 with the signature, or the result code of the failure.
    std::function<int(const ByteBuffer& hash, ByteBuffer& signature)> signDigest;
    std::function<ByteBuffer(const ByteBuffer& data, const ByteBuffer& certificate)> encrypt;  // throws ERROR_CODE 9
    ChainHook buildChain;
    RandomSource random;  // empty: a response renews the approval's session, never starts one
};

// A BridgeResultCode; response is written only on success.
int sign_hash(SigningCertificateRecord& record, const ByteBuffer& serverCert, const ByteBuffer& content,
              const std::map<std::string, std::string>& fields, const QivProtocol::TokenProtocolInfo& protocol,
              ByteBuffer& sessionRecord, ByteBuffer& response);
// A BridgeResultCode, as sign_hash.
int make_signed_hash_response(const HashResponseHooks& hooks, const ByteBuffer& content,
                              const std::map<std::string, std::string>& fields,
                              const QivProtocol::TokenProtocolInfo& protocol, ByteBuffer& sessionRecord,
                              ByteBuffer& response);
// 0 with the signature, or the result code of the failure.
int sign_hash_in_store(const SigningCertificateRecord& record, const ByteBuffer& hash, ByteBuffer& signature);
ByteBuffer encrypt_for_server(const ByteBuffer& data, const ByteBuffer& certificate);

}  // namespace Korvath::SigCtrl
