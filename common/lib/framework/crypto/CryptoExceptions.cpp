/*
 * Builds the message texts of the cryptography exceptions and hands them to their base classes.
 * The technical exceptions and the cancelled login take a finished string from cryptoText, which
 * asks the catalog first and then the built-in English table. The user exceptions take three texts
 * from catalogMessage, which records whether the catalog had the entry and otherwise gives a
 * placeholder without looking in that table. Both ways format printf style, so the arguments a
 * constructor passes must fit the placeholders of the entry it names, in the catalog and in the
 * table alike.
 */
#include "common/lib/framework/crypto/CryptoExceptions.h"

#include <cstdarg>

#include "common/lib/framework/util/Res.h"

namespace Korvath::Crypto {

namespace {

// The text points to a string literal, so a pointer handed out by builtIn stays valid for the
// whole run and nobody frees it.
struct BuiltIn {
    int category;
    int id;
    const char16_t* text;
};

// English texts of the entries the framework raises, used when the catalog cannot give them.
constexpr BuiltIn kBuiltIn[] = {
    {5, 1, u"Invalid argument [%s]"},
    {5, 2, u"Feature %s not implemented"},
    {5, 3, u"Unsupported algorithm: %s"},
    {5, 4, u"%s (%d)"},
    {5, 5, u"Uninitialized: %s"},
    {5, 6, u"Internal function failed: %s"},
    {5, 7, u"Private session required: %s"},
    {5, 8, u"Key not exportable: %s"},
    {5, 19, u"User cancelled login into the %s module."},
    {5, 30, u"%s (returned 0x%08lx)"},
    {5, 44, u"%s (returned %d)"},
    {5, 13, u"Please make sure your cryptographic configuration is correct and try again.  If the problem persists, "
            u"repair your Quillet installation or contact your System Administrator."},
    {5, 35, u"the CML validation library (%s) cannot be found or is corrupt."},
    {5, 36, u"an incorrect version of the CML validation library is installed."},
    {5, 37, u"the working path specified for the CML library was incorrect."},
    {5, 41, u"the CML configuration file cannot be found or is invalid."},
    {5, 43, u"the CML library failed to initialize (error %d)."},
    {5, 74, u"Trust Points Database error."},
    {5, 75, u"Cannot open the Trust Points Database."},
    {5, 76, u"Cannot write to the Trust Points Database."},
    {5, 77, u"The Trust Points Database is corrupted."},
    {5, 78, u"Make sure you have the the required credentials to access (or create) file (%s)."},
    {5, 79, u"Cannot access application configuration."},
    {5, 80, u"Error code: %x."},
    {5, 81, u"Cannot open certificate store."},
    {5, 82, u"Cannot open certificate."},
    {5, 83, u"Cannot add a certificate to a certificate store."},
    {5, 84, u"Please make sure your cryptographic configuration is correct and try again. If the problem persists, "
            u"contact your System Administrator."},
    {6, 0, u"%s is not a supported cryptographic library."},
    {6, 1, u"the SRLConfigLocation key is missing in the CML configuration."},
    {6, 2, u"the server address key is missing in the CAM configuration."},
    {6, 3, u"%s is not a supported certificate validation library."},
};

// Scans the table in order and returns the first match, never null, so formatV can use the result
// directly. For example (5, 4) gives "%s (%d)", while (5, 9) has no row and gives the placeholder.
const char16_t* builtIn(int category, int id) {
    for (const BuiltIn& b : kBuiltIn)
        if (b.category == category && b.id == id) return b.text;
    return u"[message not found]";
}

// Only the catalog lookup is guarded; an exception from the formatting itself would reach the
// caller. The argument list is used up by the single vformat call, so it must not be read again
// afterwards.
String formatV(int category, int id, va_list args) {
    String format;
    try {
        format = Korvath::Util::Res::getString(category, id);
    } catch (const Korvath::Util::Exception&) {
        format = builtIn(category, id);
    }
    String out;
    out.vformat(format.c_str(), args);
    return out;
}

// Arguments pass through an ellipsis, so callers hand over c_str() pointers and integers, not
// String objects.
CatalogText catalogMessage(int id, ...) {
    va_list args;
    va_start(args, id);
    String format;
    CatalogText result;
    try {
        format = Korvath::Util::Res::getString(5, id);
        // Reached only when getString returned, so a throwing lookup does not mark the text as
        // present.
        result.present = true;
    } catch (const Korvath::Util::Exception&) {
        // This text has no conversions, so formatting it ignores whatever arguments came along.
        format = u"[message not found]";
    }
    result.text.vformat(format.c_str(), args);
    va_end(args);
    return result;
}

}  // namespace

String cryptoText(int category, int id, ...) {
    va_list args;
    va_start(args, id);
    String out = formatV(category, id, args);
    va_end(args);
    return out;
}

// The entry must need no more than one string, since detail is the only argument passed. The base
// class is built before the members, which is why formatted_ can copy its description. With id 3,
// detail "X", module "M" and function "f", the built-in text gives "Unsupported algorithm: X" and
// the location is "M::f".
CryptoException::CryptoException(int catalogId, const String& detail, const String& module, const String& function,
                                 int line, const String& file)
    : DebugException(cryptoText(5, catalogId, detail.c_str()), module + u"::" + function, line, file),
      module_(module),
      formatted_(description()) {}

UnsupportedAlgException::UnsupportedAlgException(const String& detail, const String& module, const String& function,
                                                 int line, const String& file)
    : CryptoException(3, detail, module, function, line, file), algorithm_(-1) {}

// Formats twice: detail "SigAlg" with code 4 first becomes "SigAlg (4)", then "Unsupported
// algorithm: SigAlg (4)". The inner result is passed as an argument and not as a format, so a
// percent sign in it does no harm.
UnsupportedAlgException::UnsupportedAlgException(const String& detail, int32_t algorithm, const String& module,
                                                 const String& function, int line, const String& file)
    : CryptoException(3, cryptoText(5, 4, detail.c_str(), algorithm), module, function, line, file),
      algorithm_(algorithm) {}

// The error is padded to eight hex digits, so 5 reads "(returned 0x00000005)" after the function
// name, and entry 6 then puts "Internal function failed: " in front. Handlers of
// InternalFunctionFailedException catch this type too.
CAPIInternalFunctionFailedException::CAPIInternalFunctionFailedException(const String& apiFunction, uint32_t error,
                                                                         const String& module, const String& function,
                                                                         int line, const String& file)
    : InternalFunctionFailedException(cryptoText(5, 30, apiFunction.c_str(), error), module, function, line, file),
      error_(error),
      apiFunction_(apiFunction) {}

CorruptedCipherTextException::CorruptedCipherTextException()
    : UserException(1, catalogMessage(9), catalogMessage(10), catalogMessage(11)) {}

KeyNotFoundException::KeyNotFoundException(uint32_t)
    : UserException(2, catalogMessage(59), catalogMessage(60), catalogMessage(61)) {}

KeyWithNoDigSigUsageException::KeyWithNoDigSigUsageException()
    : UserException(2, catalogMessage(68), catalogMessage(69), catalogMessage(70)) {}

UnsupportedAlgorithmException::UnsupportedAlgorithmException()
    : UserException(2, catalogMessage(71), catalogMessage(72), catalogMessage(73)) {}

// The caller chooses only the first text. Its entry must have no placeholders, because no
// arguments are passed for it.
UnparsableCertificateException::UnparsableCertificateException(int summaryId)
    : UserException(1, catalogMessage(summaryId), catalogMessage(66), catalogMessage(67)) {}

// Entry 15 takes the module name alone, and -1 stands for having no code. The entries named by
// reasonId and actionId get no arguments, so they must not expect any.
NetworkAccessException::NetworkAccessException(const String& module, int reasonId, int actionId)
    : UserException(1, catalogMessage(15, module.c_str()), catalogMessage(reasonId), catalogMessage(actionId)), code_(-1) {}

// Entry 16 takes the code after the module name, in that order, and code() returns the same
// number.
NetworkAccessException::NetworkAccessException(const String& module, int32_t code, int reasonId, int actionId)
    : UserException(1, catalogMessage(16, module.c_str(), code), catalogMessage(reasonId), catalogMessage(actionId)), code_(code) {}

// The reason arrives already formatted, with its own presence flag, so the caller can fill in
// details that this constructor does not know.
ModuleInitException::ModuleInitException(const String& module, const CatalogText& reason)
    : UserException(2, catalogMessage(12, module.c_str()), reason, catalogMessage(13)) {}

LoginCancelException::LoginCancelException(const String& module) : SilentException(cryptoText(5, 19, module.c_str())) {}

}  // namespace Korvath::Crypto
