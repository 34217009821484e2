#pragma once
// Builders of signed approval tokens: the server's "approval" element wrapped in "signed-approval-token".
#include <cstddef>

#include "project/xol/control/qivprotocol/SignedTokenBuilder.h"

namespace Korvath::QivProtocol {

class SignedApprovalTokenBuilder : public SignedTokenBuilder {
public:
    // Parses length bytes of the server's approval XML. Throws rapidxml::parse_error for XML that does not
    // parse and "approval tag is missing" when it has no top-level "approval".
    SignedApprovalTokenBuilder(const char* xml, std::size_t length);

    const char* rootElementName() const override { return "signed-approval-token"; }
    const char* mainElementName() const override { return "approval"; }
    void setContent(const Meridane::Util::String&) override {}
};

// 3.x and 4.x: the certificates go to "payload/certificate".
class SignedApprovalTokenBuilder3x : public SignedApprovalTokenBuilder {
public:
    using SignedApprovalTokenBuilder::SignedApprovalTokenBuilder;
    const char* lookupName(int kind) override;
};

class SignedApprovalTokenBuilder4x : public SignedApprovalTokenBuilder3x {
public:
    using SignedApprovalTokenBuilder3x::SignedApprovalTokenBuilder3x;
};

}  // namespace Korvath::QivProtocol
