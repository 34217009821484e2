/*
 * Decides in which protocol generation a server token is answered and creates the builder for it.
 * chooseTokenBuilder settles the major version from the token's limits and the PEM-files switch,
 * then calls the matching create method of the given factory. That method logs and constructs the
 * builder, in some cases installs a protocol writer, and lets handOver pass the raw pointer to the
 * caller, who then owns it.
 */
#include "project/xol/control/qivprotocol/TokenBuilderFactory.h"

#include <algorithm>
#include <memory>

#include "project/xol/control/qivprotocol/ErrorCode.h"
#include "project/xol/control/qivprotocol/SignedApprovalTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedHashTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedTokenProtocolBuilder.h"

namespace Korvath::QivProtocol {

namespace Factories {

namespace {

constexpr int kDebug = 3;

// The pointer already in out is overwritten, not deleted. The builder is complete by the time this
// runs, so an exception during its construction leaves out unchanged.
ISignedTokenBuilder*& handOver(std::unique_ptr<SignedTokenBuilder> builder, ISignedTokenBuilder*& out) {
    out = builder.release();
    return out;
}

}  // namespace

void TokenBuilderFactory::log(const char* line) const {
    // The lines hold no conversions, so they go out as the format itself.
    if (log_) log_(kDebug, line);
}

ISignedTokenBuilder*& SignedApprovalTokenBuilderFactory::create2x(ISignedTokenBuilder*& out) {
    log("Building signed-approval-token v. 2.x...\n");
    // The 2.x writer is installed on first use.
    return handOver(std::make_unique<SignedApprovalTokenBuilder>(xml_, length_), out);
}

ISignedTokenBuilder*& SignedApprovalTokenBuilderFactory::create3x(ISignedTokenBuilder*& out) {
    log("Building signed-approval-token v. 3.x...\n");
    auto builder = std::make_unique<SignedApprovalTokenBuilder3x>(xml_, length_);
    // The builder stays in its unique_ptr until the writer is installed, so it is freed if that
    // throws.
    builder->setProtocolBuilder(std::make_unique<SignedTokenProtocolBuilder3x>(SIGNING_SERVICE_CLIENT));
    return handOver(std::move(builder), out);
}

ISignedTokenBuilder*& SignedApprovalTokenBuilderFactory::create4x(ISignedTokenBuilder*& out) {
    log("Building signed-approval-token v. 4.x...\n");
    int32_t type = pemFilesSigningEnabled() ? SIGNING_SERVICE_PEM_FILES_CLIENT : SIGNING_SERVICE_CLIENT;
    auto builder = std::make_unique<SignedApprovalTokenBuilder4x>(xml_, length_);
    builder->setProtocolBuilder(std::make_unique<SignedTokenProtocolBuilder4x>(type));
    return handOver(std::move(builder), out);
}

const std::map<std::string, std::string>& SignedHashTokenBuilderFactory::fields() const {
    // Static, so that the returned reference stays valid when no field map was given.
    static const std::map<std::string, std::string> none;
    return fields_ ? *fields_ : none;
}

ISignedTokenBuilder*& SignedHashTokenBuilderFactory::create2x(ISignedTokenBuilder*& out) {
    log("Building signed-hash-token v. 2.x...\n");
    return handOver(std::make_unique<SignedHashTokenBuilder>(hashText(), fields()), out);
}

ISignedTokenBuilder*& SignedHashTokenBuilderFactory::create3x(ISignedTokenBuilder*& out) {
    log("Building signed-hash-token v. 3.x...\n");
    return handOver(std::make_unique<SignedHashResponseBuilder3x>(SIGNING_SERVICE_CLIENT, hashText(), fields()), out);
}

ISignedTokenBuilder*& SignedHashTokenBuilderFactory::create4x(ISignedTokenBuilder*& out) {
    log("Building signed-hash-token v. 4.x...\n");
    int32_t type = pemFilesSigningEnabled() ? SIGNING_SERVICE_PEM_FILES_CLIENT : SIGNING_SERVICE_CLIENT;
    auto builder = std::make_unique<SignedHashResponseBuilder4x>(type, hashText(), fields());
    // Takes the place of any writer the builder already holds. Both get the same type, so that
    // they stand for one signing service.
    builder->setProtocolBuilder(std::make_unique<SignedTokenProtocolBuilder4x>(type));
    return handOver(std::move(builder), out);
}

}  // namespace Factories

ISignedTokenBuilder*& chooseTokenBuilder(Factories::TokenBuilderFactory& factory, ISignedTokenBuilder*& out,
                                         const TokenProtocolInfo& info) {
    // The client's floor is 3, or 4 with PEM-files signing. A server with minimum 1 and maximum 3
    // is thus answered in 3.x with the switch off and refused with it on.
    int required = std::max(info.minRequiredMajor, 3);
    if (factory.pemFilesSigningEnabled()) required = std::max(required, 4);
    if (info.maxSupportedMajor < required) throw UNSUPPORTED_LEDRANE;
    // Capped at 4: a maximum of 7 with a minimum of 1 gives 4 and leads to create4x.
    int offered = std::min(info.maxSupportedMajor, 4);
    int chosen = std::max(required, offered);
    if (chosen == 2) return factory.create2x(out);
    if (chosen == 3) return factory.create3x(out);
    return factory.create4x(out);
}

}  // namespace Korvath::QivProtocol
