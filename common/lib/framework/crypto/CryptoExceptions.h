#pragma once
// The cryptography framework's exceptions. Texts come from the message catalog (category 5); a text
// the catalog cannot give falls back to the built-in English text, so reporting one error never
// raises another.
#include <cstdint>
#include <exception>
#include <string>

#include "common/lib/framework/util/Exception.h"

namespace Korvath::Crypto {

using Korvath::Util::CatalogText;
using Korvath::Util::String;

// Catalog text (category, id) formatted with the arguments; the built-in text when the catalog has none.
String cryptoText(int category, int id, ...);

#define KORVATH_CRYPTO_WHERE __LINE__, String(__FILE__)

class CryptoException : public Korvath::Util::DebugException {
public:
    CryptoException(int catalogId, const String& detail, const String& module, const String& function, int line,
                    const String& file);
    const String& module() const { return module_; }
    const String& formattedDescription() const { return formatted_; }

private:
    String module_;
    String formatted_;
};

#define KORVATH_CRYPTO_EXCEPTION(Name, Id)                                                                   \
    class Name : public CryptoException {                                                                    \
    public:                                                                                                  \
        Name(const String& detail, const String& module, const String& function, int line, const String& file) \
            : CryptoException(Id, detail, module, function, line, file) {}                                    \
    };
KORVATH_CRYPTO_EXCEPTION(InvalidArgumentException, 1)
KORVATH_CRYPTO_EXCEPTION(NotImplementedException, 2)
KORVATH_CRYPTO_EXCEPTION(UninitializedException, 5)
KORVATH_CRYPTO_EXCEPTION(InternalFunctionFailedException, 6)
KORVATH_CRYPTO_EXCEPTION(PrivateSessionRequiredException, 7)
KORVATH_CRYPTO_EXCEPTION(KeyNotExportableException, 8)
#undef KORVATH_CRYPTO_EXCEPTION

class UnsupportedAlgException : public CryptoException {
public:
    // Without an algorithm code: keeps -1.
    UnsupportedAlgException(const String& detail, const String& module, const String& function, int line,
                            const String& file);
    // With a code: the detail becomes "detail (code)".
    UnsupportedAlgException(const String& detail, int32_t algorithm, const String& module, const String& function,
                            int line, const String& file);
    int32_t algorithm() const { return algorithm_; }

private:
    int32_t algorithm_;
};

// A failing CryptoAPI call, with its name and the Windows error code.
class CAPIInternalFunctionFailedException : public InternalFunctionFailedException {
public:
    CAPIInternalFunctionFailedException(const String& apiFunction, uint32_t error, const String& module,
                                        const String& function, int line, const String& file);
    uint32_t errorCode() const { return error_; }
    const String& apiFunction() const { return apiFunction_; }

private:
    uint32_t error_;
    String apiFunction_;
};

// ---- user exceptions ----
class CorruptedCipherTextException : public Korvath::Util::UserException {
public:
    CorruptedCipherTextException();
};

// The private key is missing or does not belong to the certificate. Built from a Windows error code.
class KeyNotFoundException : public Korvath::Util::UserException {
public:
    explicit KeyNotFoundException(uint32_t error);
};

class KeyWithNoDigSigUsageException : public Korvath::Util::UserException {
public:
    KeyWithNoDigSigUsageException();
};

class UnsupportedAlgorithmException : public Korvath::Util::UserException {
public:
    UnsupportedAlgorithmException();
};

class UnparsableCertificateException : public Korvath::Util::UserException {
public:
    explicit UnparsableCertificateException(int summaryId);
};

class NetworkAccessException : public Korvath::Util::UserException {
public:
    NetworkAccessException(const String& module, int reasonId, int actionId);
    NetworkAccessException(const String& module, int32_t code, int reasonId, int actionId);
    int32_t code() const { return code_; }

private:
    int32_t code_;
};

class ModuleInitException : public Korvath::Util::UserException {
public:
    ModuleInitException(const String& module, const CatalogText& reason);
    int32_t code() const { return code_; }

private:
    int32_t code_ = -1;
};

// The user cancelled a smart-card PIN prompt: ends the operation without an error message.
class LoginCancelException : public Korvath::Util::SilentException {
public:
    explicit LoginCancelException(const String& module);
};

// Loading the FIPS settings failed. Not one of the framework's exceptions.
class FipsSettingsException : public std::exception {
public:
    FipsSettingsException() : text_("Could not find a FIPS registry variable.") {}
    explicit FipsSettingsException(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace Korvath::Crypto
