#pragma once
// The stand-in server's tokens: signed approval tokens (2.x, 3.x, 4.x) and signed hash tokens (3.x, 4.x),
// with knobs for the broken variants, and readers of what the client sends back.
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ledrane/LedraneKey.h"
#include "tests/support/ledrane/LedraneXml.h"

namespace Ledrane {

enum class Generation { V2 = 2, V3 = 3, V4 = 4 };

struct ExtensionItem {
    std::string critical = "false";
    std::string id;
    std::string data;
};

struct TokenOptions {
    Generation generation = Generation::V3;
    std::string version;               // empty: "2.1", "3.0" or "4.0" by generation
    std::string maxSupported = "4.0";  // empty: no "max-supported-version"
    std::string minRequired = "3.0";   // 4.x only; empty: none
    std::string signingService = "Ledrane";
    std::string session = "c2Vzc2lvbi10ZXh0LW9mLTI0LWJ5dGVz";  // "value" (below 4.0) or "data"
    std::vector<std::string> intermediates, roots, crls, ocsps;  // Base64 texts
    std::vector<ExtensionItem> extensions;                       // "extensions/item", any generation
    std::vector<std::string> omit;     // paths removed before signing ("signature/value" after)
    bool sign = true;
    bool tamperSignature = false;      // one bit of the signature flipped
    bool tamperAfterSigning = false;   // the signed content changed after signing
};

// Who signs: the certificate that goes into the token and the signing operation.
struct Signer {
    std::string certificateBase64;
    std::function<Bytes(std::string_view data)> sign;

    static Signer of(const SigningKey& key);
};

struct Token {
    Element root;
    std::string text;        // the token as sent, with its zero byte
    std::string signedData;  // what the signature covers, with its zero byte
    Bytes signature;         // empty when not signed
    std::string signedNode;  // the element the client passes on, printed, with a zero byte
};

// A server approval element; withImage adds "signed-approval-data/new-autograph/imageBytes".
Element sampleApproval(const std::string& id, bool withImage);

Token signedApprovalToken(const Element& approval, const TokenOptions& options, const Signer& signer);

struct HashContent {
    std::string hash;                 // Base64 of the digest to be signed
    std::string hashAlgorithm = "SHA256";  // empty: none
    std::string clientDataHash;       // empty: none
    std::string signatureFieldName = "Signature1";  // empty: none
    std::string signatureType;        // empty: none
    std::string signatureAlgorithm = "SHA256RSA";   // empty: none
};

Token signedHashToken(const HashContent& content, const TokenOptions& options, const Signer& signer);

// What the stand-in reads from the client's signed approval token.
struct ClientApproval {
    Element root;
    std::string version;
    std::string session;
    Bytes certificate;
    Bytes signature;
    std::string signedData;
    bool signatureValid = false;
};
// Throws std::runtime_error when the text is not a signed approval token.
ClientApproval readClientApprovalToken(std::string_view text);

// What the stand-in reads from the client's signed hash response.
struct ClientHashResponse {
    Element root;
    std::string version;
    std::string session;
    Bytes signedHash;  // the "signed-hash" bytes, still encrypted
};
ClientHashResponse readClientHashResponse(std::string_view text);

}  // namespace Ledrane
