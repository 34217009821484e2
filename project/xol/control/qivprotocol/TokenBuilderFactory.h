#pragma once
// Choice of the protocol generation in which the client answers a server token, and the factories that
// build the chosen builder.
#include <cstddef>
#include <map>
#include <string>

#include "project/xol/control/qivprotocol/ISignedTokenBuilder.h"
#include "project/xol/control/qivprotocol/TokenProtocolInfo.h"

namespace Korvath::QivProtocol {

namespace Factories {

// The ceremony's log adapter: level 0 error, 1 warning, 2 info, other debug.
using LogFunction = void (*)(int level, const char* format, ...);
// Whether PEM-files signing is on; asked anew at every use.
using SwitchFunction = bool (*)();

class TokenBuilderFactory {
public:
    TokenBuilderFactory(LogFunction log, SwitchFunction pemFilesSigningEnabled)
        : log_(log), pemFilesSigningEnabled_(pemFilesSigningEnabled) {}
    virtual ~TokenBuilderFactory() = default;

    // Each stores a new builder in out (ownership passes to the caller) and returns out.
    virtual ISignedTokenBuilder*& create2x(ISignedTokenBuilder*& out) = 0;
    virtual ISignedTokenBuilder*& create3x(ISignedTokenBuilder*& out) = 0;
    virtual ISignedTokenBuilder*& create4x(ISignedTokenBuilder*& out) = 0;

    bool pemFilesSigningEnabled() const { return pemFilesSigningEnabled_ && pemFilesSigningEnabled_(); }

protected:
    void log(const char* line) const;

private:
    LogFunction log_;
    SwitchFunction pemFilesSigningEnabled_;
};

// Builders of signed approval tokens over the server's approval XML (not owned; it must outlive create).
class SignedApprovalTokenBuilderFactory : public TokenBuilderFactory {
public:
    SignedApprovalTokenBuilderFactory(LogFunction log, SwitchFunction pemFilesSigningEnabled, const char* xml,
                                      std::size_t length)
        : TokenBuilderFactory(log, pemFilesSigningEnabled), xml_(xml), length_(length) {}

    ISignedTokenBuilder*& create2x(ISignedTokenBuilder*& out) override;
    ISignedTokenBuilder*& create3x(ISignedTokenBuilder*& out) override;
    ISignedTokenBuilder*& create4x(ISignedTokenBuilder*& out) override;

private:
    const char* xml_;
    std::size_t length_;
};

// Builders of signed hash responses over the server's hash text and field map (neither owned).
class SignedHashTokenBuilderFactory : public TokenBuilderFactory {
public:
    SignedHashTokenBuilderFactory(LogFunction log, SwitchFunction pemFilesSigningEnabled, const char* hash,
                                  const std::map<std::string, std::string>* fields)
        : TokenBuilderFactory(log, pemFilesSigningEnabled), hash_(hash), fields_(fields) {}

    ISignedTokenBuilder*& create2x(ISignedTokenBuilder*& out) override;
    ISignedTokenBuilder*& create3x(ISignedTokenBuilder*& out) override;
    ISignedTokenBuilder*& create4x(ISignedTokenBuilder*& out) override;

private:
    std::string hashText() const { return hash_ ? hash_ : ""; }
    const std::map<std::string, std::string>& fields() const;

    const char* hash_;
    const std::map<std::string, std::string>* fields_;
};

}  // namespace Factories

// Picks the generation for a server token with this protocol block (only major numbers count) and calls
// the matching create. Throws ERROR_CODE UNSUPPORTED_LEDRANE when the server supports none the client
// may use.
ISignedTokenBuilder*& chooseTokenBuilder(Factories::TokenBuilderFactory& factory, ISignedTokenBuilder*& out,
                                         const TokenProtocolInfo& info);

}  // namespace Korvath::QivProtocol
