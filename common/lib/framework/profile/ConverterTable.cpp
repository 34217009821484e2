// The fixed rules of the legacy conversion, in the order in which they are applied.
#include "common/lib/framework/profile/Converter.h"

#include <memory>
#include <mutex>

namespace Korvath::Profile {

namespace {

// A setting with a constant value. Like the other row types it holds only pointers to literals, so
// the tables need no String objects until build makes them.
struct NewRow {
    const char16_t* name;
    const char16_t* value;
};
// These become NewConverter objects, which ignore the legacy reader, so the values are available
// even when the legacy profile lacks every key. The numbered names run from 1 without gaps. Keep
// them so: the list getter in Conv, when it has no count to go by, stops at the first missing
// number and would not see the entries after a gap.
const NewRow kNewRows[] = {
    {u"Signing/AllowedSignMethods/Certificate", u"1"},
    {u"Signing/AllowedSignMethods/EKesto", u"1"},
    {u"Signing/AllowedSignMethods/RealTime", u"1"},
    {u"Signing/RealTime/TopazControl/EnableDevice", u"1"},
    {u"Signing/RealTime/TopazControl/PollingRate", u"35"},
    {u"Signing/Placement/AfterText/AfterText1", u"Always,"},
    {u"Signing/Placement/AfterText/AfterText2", u"Apologetically,"},
    {u"Signing/Placement/AfterText/AfterText3", u"Best regards,"},
    {u"Signing/Placement/AfterText/AfterText4", u"Best wishes,"},
    {u"Signing/Placement/AfterText/AfterText5", u"Hopefully,"},
    {u"Signing/Placement/AfterText/AfterText6", u"Regards,"},
    {u"Signing/Placement/AfterText/AfterText7", u"Regrettably,"},
    {u"Signing/Placement/AfterText/AfterText8", u"Sincerely,"},
    {u"Signing/Placement/AfterText/AfterText9", u"Sincerely yours,"},
    {u"Signing/Placement/AfterText/AfterText10", u"Yours truly,"},
    {u"Signing/Placement/BeforeText/BeforeText1", u"President"},
    {u"Signing/Placement/BeforeText/BeforeText2", u"Vice-President"},
    {u"Signing/Placement/BookmarkText/BookmarkText1", u"MYSIGNATURE"},
    {u"Signing/Placement/ReplaceText/ReplaceText1", u"ACCOUNTANT"},
    {u"Signing/Placement/ReplaceText/ReplaceText2", u"MANAGER"},
    {u"Signing/Placement/ReplaceText/ReplaceText3", u"SIGNATURE"},
};

// The legacy key comes first and the new name second. Both have the same type, so a swapped pair
// still compiles and would read the wrong key.
struct DirectRow {
    const char16_t* legacyKey;
    const char16_t* name;
};
// The text is carried over unchanged, so a setting belongs here only if the old and the new tree
// write its values alike; otherwise it needs a row in kValueRows or a rule function. One legacy
// key may feed several settings, as Input/TopazSensitivity and Signing/DAC do. The AutoToken
// numbers are paired with placeholders by row and follow no order here, so don't renumber them.
// The target name Signing/Security/Password must stay equal to the one isSecret compares with, or
// the password would appear in the debug log.
const DirectRow kDirectRows[] = {
    {u"ProductID/ProductName", u"ProductName"},
    {u"ProductID/ProductVersion", u"ProductVersion"},
    {u"Security/Part11", u"Part11"},
    {u"CertOptions/CertPolicy", u"Signing/Certificate/CertPolicyFilter"},
    {u"Config/DefaultCertIssuer", u"Signing/Certificate/DefaultCertIssuer"},
    {u"Config/DefaultCertSubject", u"Signing/Certificate/DefaultCertSubject"},
    {u"CertOptions/ListOnlySigCert", u"Signing/Certificate/EnableSigningCertFilter"},
    {u"CertOptions/ListOnlyValidCert", u"Signing/Certificate/EnableValidCertFilter"},
    {u"CertOptions/IssuerSubStr", u"Signing/Certificate/IssuerFilter"},
    {u"CertOptions/RecordCertValidityWhenSigning", u"Signing/Certificate/RecordCertValidityAtSigning"},
    {u"CertOptions/UseCertIfUnique", u"Signing/Certificate/SkipUniqueCertSelection"},
    {u"Config/CaptureFile", u"Signing/EKesto/DefaultEKesto"},
    {u"Config/EnableCPSBrowsing", u"Signing/EKesto/EnableEKestoBrowsing"},
    {u"Verification/PasswordRetry", u"Signing/EKesto/PasswordRetryCount"},
    {u"Config/EnableUsernameCaptureFile", u"Signing/EKesto/UseUsernameEKesto"},
    {u"Input/PWTimeout", u"Signing/RealTime/PenwareLCD/DisplayTimeout"},
    {u"Input/TopazSensitivity", u"Signing/RealTime/TopazSerial/Sensitivity"},
    {u"Input/TopazSensitivity", u"Signing/RealTime/TopazSerialBig/Sensitivity"},
    {u"Options/ConfirmSignUsingChange", u"Signing/Display/ConfirmSignMethodChange"},
    {u"Config/EnableChangeSignMethod", u"Signing/Display/EnableChangeSignMethod"},
    {u"Config/EnableSignatureComments", u"Signing/Display/EnableComments"},
    {u"Config/ShowSignSettings", u"Signing/Display/ShowSignSettings"},
    {u"SigPref/Affirmation", u"Signing/Display/Affirmation/AffirmationMessage"},
    {u"Config/UseAffirmButton", u"Signing/Display/Affirmation/UseAffirmationButton"},
    {u"Formats/Reason", u"Signing/Display/Reason/DefaultReason"},
    {u"Config/UseDefaultReason", u"Signing/Display/Reason/UseDefaultReason"},
    {u"Placement/After", u"Signing/Placement/DefaultAfterText"},
    {u"Placement/Before", u"Signing/Placement/DefaultBeforeText"},
    {u"Placement/Bookmark", u"Signing/Placement/DefaultBookmarkText"},
    {u"Placement/ReplaceToken", u"Signing/Placement/DefaultReplaceText"},
    {u"Options/EnforceDefaultPhrase", u"Signing/Placement/ForceDefaultPlacement"},
    {u"Config/PlaceholderWarn", u"Signing/PlugInOptions/Word/PlaceholderWarning"},
    {u"Signing/DAC", u"Signing/DACAlgorithms/Word/SigningDACVersion"},
    {u"Signing/TOKEN", u"Signing/DACAlgorithms/Word/SigningTokenVersion"},
    {u"Options/FieldsToLock", u"Signing/PlugInOptions/Word/FieldsToLock"},
    {u"Signing/DAC", u"Signing/DACAlgorithms/Excel/SigningDACVersion"},
    {u"Signing/TOKEN", u"Signing/DACAlgorithms/Excel/SigningTokenVersion"},
    {u"Signing/PDFDAC", u"Signing/DACAlgorithms/PDF/SigningDACVersion"},
    {u"Security/NoMultiSigs", u"Signing/Security/NoAdditionalSignature"},
    {u"Security/NoMods", u"Signing/Security/NoSigAfterModification"},
    {u"Security/OptPassword", u"Signing/Security/Password"},
    {u"Security/Replace1stSig", u"Signing/Security/ReplaceSignature"},
    {u"Security/PrintPasswordOption", u"Signing/Security/RequirePrintPassword"},
    {u"SigPref/SigString", u"Signing/SignatureAppearance/SignatureBlockText"},
    {u"SigPref/BlockTextColor", u"Signing/SignatureAppearance/SignatureBlockTextColor"},
    {u"SigPref/AfterPresentationString", u"Signing/SignatureAppearance/SignatureCaption"},
    {u"SigPref/SigFontName", u"Signing/SignatureAppearance/SignatureFontName"},
    {u"SigPref/SigFontSize", u"Signing/SignatureAppearance/SignatureFontSize"},
    {u"SigPref/BlockSigColor", u"Signing/SignatureAppearance/SignatureLineColor"},
    {u"SigPref/BlockSigPen", u"Signing/SignatureAppearance/SignatureLineWidth"},
    {u"Formats/DateFormat", u"Fields/DefaultDateFormat"},
    {u"Formats/TimeFormat", u"Fields/DefaultTimeFormat"},
    {u"SigPref/EndDelim", u"Fields/EndDelimiter"},
    {u"SigPref/StartDelim", u"Fields/StartDelimiter"},
    {u"Tokens/AutoToken/AutoToken8", u"Fields/ReplacementFields/AffirmationPlaceholder"},
    {u"Tokens/AutoToken/AutoToken6", u"Fields/ReplacementFields/CaptureNamePlaceholder"},
    {u"Tokens/AutoToken/AutoToken5", u"Fields/ReplacementFields/CommentPlaceholder"},
    {u"Tokens/AutoToken/AutoToken4", u"Fields/ReplacementFields/DACPlaceholder"},
    {u"Tokens/AutoToken/AutoToken1", u"Fields/ReplacementFields/DatePlaceholder"},
    {u"Tokens/AutoToken/AutoToken7", u"Fields/ReplacementFields/DocNamePlaceholder"},
    {u"Tokens/AutoToken/AutoToken3", u"Fields/ReplacementFields/NamePlaceholder"},
    {u"Tokens/AutoToken/AutoToken9", u"Fields/ReplacementFields/ReasonPlaceholder"},
    {u"Tokens/AutoToken/AutoToken2", u"Fields/ReplacementFields/TimePlaceholder"},
    {u"Files/BatchError", u"Directories/BatchErrorDir"},
    {u"Files/BatchLog", u"Directories/BatchLogDir"},
    {u"Dir/CapturedSigPath", u"Directories/EKestoDir"},
    {u"Path/Local Path", u"Directories/InstallDir"},
    {u"Files/AppLogPath", u"Directories/LogDir"},
    {u"Files/ReportPath", u"Directories/ReportDir"},
    {u"SigPref/SecurePrint/ShowIcon", u"Print/PrintValidityIcon"},
    {u"Verification/AutoAuthenticate", u"Verification/AutoAuthenticate"},
    {u"Options/EnableDACEngineUpgrade", u"Verification/EnableDACEngineUpgrade"},
    {u"Path/DacEngineUrl", u"Verification/DACEngineUrls/DACEngineUrl1"},
    {u"Provider/VerCertOnline", u"Cryptography/OnlineCertVerification"},
    {u"Provider/StrictRevocationCheck", u"Cryptography/StrictRevocationCheck"},
    {u"Provider/TrustQuilletCA", u"Cryptography/TrustQuilletCA"},
    {u"Provider/Certificate Arbitrator Module/CAM_ServerAddress", u"Cryptography/Provider/CAM/ServerAddress"},
    {u"Provider/Certificate Arbitrator Module/CAM_AgencyApplication_Id", u"Cryptography/Provider/CAM/AgencyApplicationID"},
    {u"Provider/Certificate Management Library/SRLConfigLocation", u"Cryptography/Provider/CML/ConfigDir"},
    {u"Provider/Microsoft CAPI/VerCheckCARevocation", u"Cryptography/Provider/CAPI/CheckCARevocation"},
    {u"Provider/Microsoft CAPI/VerCheckChainPolicy", u"Cryptography/Provider/CAPI/CheckChainPolicy"},
    {u"Provider/Microsoft CAPI/DefaultProvider", u"Cryptography/Provider/CAPI/DefaultCAPIProvider"},
    {u"Provider/Microsoft CAPI/EnableCRLFallback", u"Cryptography/Provider/CAPI/EnableCRLFallback"},
    {u"Provider/EntrustIniFile ", u"Cryptography/Provider/Entrust/ConfigFile"},
    {u"Provider/Network Security Services/configdir", u"Cryptography/Provider/NSS/ConfigDir"},
    {u"Provider/Network Security Services/dlldir", u"Cryptography/Provider/NSS/NSSDllDir"},
    {u"Provider/Microsoft CAPI/VerCheckOCSPRevocation", u"Cryptography/Protocol/OCSP/CheckOCSPRevocation"},
    {u"Provider/Microsoft CAPI/EnableOSCPNonce", u"Cryptography/Protocol/OCSP/EnableOCSPNonce"},
    {u"Prefs/ShowDebug", u"Support/ShowNestedException"},
    {u"Prefs/V7CpsIgnoreProviderInfo", u"Signing/EKesto/V7CpsIgnoreProviderInfo"},
};

// legacyValues and newValues are parallel "|"-separated lists: the entry at one position in the
// first becomes the entry at the same position in the second. Nothing checks that they are equally
// long, and surplus entries are never reached, so a new legacy value needs an entry in both. A
// value cannot itself contain "|".
struct ValueRow {
    const char16_t* legacyKey;
    const char16_t* legacyValues;
    const char16_t* name;
    const char16_t* newValues;
};
// Placement/SigPlacement "2" is the third entry of its list and so becomes REPLACE.
// Verification/DisablePrintBox swaps "0" and "1" because the old switch disables what the new one
// shows. Input/Port is written to four devices, since the old tree has one port for all of them. A
// legacy value outside its list makes getValue raise, and the caller then skips that setting
// instead of receiving an unknown word.
const ValueRow kValueRows[] = {
    {u"CertOptions/CheckCertValidityWhenSigning", u"0|1|2|3", u"Signing/Certificate/CheckCertValidityAtSigning", u"NEVER|CONFIRMALL|CONFIRMUNKNOWN|REJECTNONVALID"},
    {u"Input/Port", u"1|2|3|4", u"Signing/RealTime/Penware/SerialPort", u"COM1|COM2|COM3|COM4"},
    {u"Input/Port", u"1|2|3|4", u"Signing/RealTime/PenwareLCD/SerialPort", u"COM1|COM2|COM3|COM4"},
    {u"Input/Port", u"1|2|3|4", u"Signing/RealTime/TopazSerial/SerialPort", u"COM1|COM2|COM3|COM4"},
    {u"Input/Port", u"1|2|3|4", u"Signing/RealTime/TopazSerialBig/SerialPort", u"COM1|COM2|COM3|COM4"},
    {u"Placement/SigPlacement", u"0|1|2|3|4", u"Signing/Placement/DefaultSignaturePlacement", u"ATCURSOR|AFTER|REPLACE|BOOKMARK|BETWEEN"},
    {u"Placement/ReplaceSigMode", u"0|1", u"Signing/Placement/ReplaceSignatureMode", u"FIRST|LAST"},
    {u"Placement/ReplaceSigSelection", u"0|1|2", u"Signing/Placement/ReplaceSignatureSelection", u"NEVER|AUTO|ALWAYS"},
    {u"Placement/ReplaceSigValidation", u"0|1|2", u"Signing/Placement/ReplaceSignatureValidation", u"NONE|APPROVERNAME|USERNAME"},
    {u"Verification/Level", u"0|1|2", u"Signing/DACAlgorithms/Word/Options/DACLevel", u"FAST|NORMAL|ENHANCED"},
    {u"Verification/Level", u"0|1|2", u"Signing/DACAlgorithms/Excel/Options/DACLevel", u"FAST|NORMAL|ENHANCED"},
    {u"Config/ForceSaveAs", u"0|1|2", u"Signing/PlugInOptions/PDF/ForceSaveMode", u"NOSAVE|SAVEAS|SAVE"},
    {u"CertOptions/AtSigningCertValidityDisplay", u"0|1|2", u"Verification/AtSigningCertValidityDisplay", u"NEVER|AUTO|ALWAYS"},
    // The NSS module does not exist here; its old choice keeps a working module.
    {u"Provider/DefaultProvider", u"Microsoft CAPI|Network Security Services", u"Cryptography/Provider/DefaultProvider", u"CAPI|CAPI"},
    {u"Provider/DefaultVerProvider", u"Microsoft CAPI|Certificate Arbitrator Module|Certificate Management Library", u"Cryptography/Provider/DefaultCertValidationProvider", u"CAPI|CAM|CML"},
    {u"Input/CaptureSource", u"MOUSE|SIGGEM|POSGEM|PW100|WINTAB|EPADINK|TOPAZLIB|EPADID|EPADUSB|EPADSERIAL", u"Signing/RealTime/DefaultRTSignMethod", u"MOUSE|TOPAZSERIAL|TOPAZSERIALBIG|PENWARE|WINTAB|EPADINK|TOPAZLIB|EPADID|EPADUSB|EPADSERIAL"},
    {u"Verification/DisablePrintBox", u"0|1", u"Print/ShowPrintDialog", u"1|0"},
};

// One switch taken out of a legacy number that packs many. The result is "1" or "0", so only
// on/off settings fit here.
struct BitRow {
    const char16_t* legacyKey;
    uint32_t mask;
    const char16_t* name;
};
// Input/AllowedSources "24" is 0x18, which is 0x10 + 0x8: Mouse and TopazSerial become "1", and
// the other rows of that key "0". A bit may drive several settings, as 0x1 of Config/Commands does
// for the Approve menu and toolbar entries. Each mask here has a single bit; one with several
// would give "1" as soon as any of them is set. Each row reads its key again, so if Config/Flags
// is missing, every row that uses it fails on its own.
const BitRow kBitRows[] = {
    {u"Config/Flags", 0x80000, u"Signing/AllowUndo"},
    {u"Input/AllowedSources", 0x8, u"Signing/RealTime/Mouse/EnableDevice"},
    {u"Input/AllowedSources", 0x40, u"Signing/RealTime/Penware/EnableDevice"},
    {u"Input/AllowedSources", 0x80, u"Signing/RealTime/PenwareLCD/EnableDevice"},
    {u"Input/AllowedSources", 0x10, u"Signing/RealTime/TopazSerial/EnableDevice"},
    {u"Input/AllowedSources", 0x20, u"Signing/RealTime/TopazSerialBig/EnableDevice"},
    {u"Input/AllowedSources", 0x100, u"Signing/RealTime/Wintab/EnableDevice"},
    {u"Input/AllowedSources", 0x100, u"Signing/RealTime/EPadInk/EnableDevice"},
    {u"Config/Flags", 0x8, u"Signing/Placement/SigAllowedInHeaderFooter"},
    {u"Config/Flags", 0x4, u"Signing/DACAlgorithms/Word/Options/IncludeHeaderFooter"},
    {u"Config/Flags", 0x10, u"Signing/DACAlgorithms/Word/Options/IncludeObjects"},
    {u"Config/Flags", 0x40000, u"Signing/PlugInOptions/Word/TrackChanges"},
    {u"Config/Flags", 0x10000000, u"Signing/DACAlgorithms/Word/Options/UseTableDigest"},
    {u"Config/Flags", 0x10, u"Signing/DACAlgorithms/Excel/Options/IncludeObjects"},
    {u"Config/Flags", 0x100, u"Fields/SubstituteFields"},
    {u"Config/Commands", 0x40, u"Commands/Menus/About"},
    {u"Config/Commands", 0x1, u"Commands/Menus/Approve"},
    {u"Config/Commands", 0x2, u"Commands/Menus/Authenticate"},
    {u"Config/Commands", 0x400, u"Commands/Menus/BatchApprove"},
    {u"Config/Commands", 0x800, u"Commands/Menus/BatchAuthenticate"},
    {u"Config/Commands", 0x1000, u"Commands/Menus/BatchSecurePrint"},
    {u"Config/Commands", 0x20, u"Commands/Menus/ConfigurationManager"},
    {u"Config/Commands", 0x8000, u"Commands/Menus/PallorinInvite"},
    {u"Config/Commands", 0x2000, u"Commands/Menus/PallorinPrepare"},
    {u"Config/Commands", 0x4000, u"Commands/Menus/PallorinPrepareSend"},
    {u"Config/Commands", 0x200, u"Commands/Menus/ProtectBook"},
    {u"Config/Commands", 0x80, u"Commands/Menus/ProtectDocument"},
    {u"Config/Commands", 0x100, u"Commands/Menus/ProtectSheet"},
    {u"Config/Commands", 0x10, u"Commands/Menus/SaveUnsigned"},
    {u"Config/Commands", 0x4, u"Commands/Menus/SecurePrint"},
    {u"Config/Commands", 0x8, u"Commands/Menus/UndoLast"},
    {u"Config/Commands", 0x10000, u"Commands/Menus/BatchApproveDir"},
    {u"Config/Commands", 0x20000, u"Commands/Menus/BatchAuthenticateDir"},
    {u"Config/Commands", 0x40000, u"Commands/Menus/BatchSecurePrintDir"},
    {u"Config/Commands", 0x1, u"Commands/Toolbars/Approve"},
    {u"Config/Commands", 0x2, u"Commands/Toolbars/Authenticate"},
    {u"Config/Commands", 0x20, u"Commands/Toolbars/ConfigurationManager"},
    {u"Config/Commands", 0x4, u"Commands/Toolbars/SecurePrint"},
    {u"Config/Commands", 0x8, u"Commands/Toolbars/UndoLast"},
};

// Built once, by whichever thread asks first; tests may start a fresh table.
struct Table {
    // A once_flag cannot be set back, which is why starting afresh means making a whole new Table
    // rather than clearing the list.
    std::once_flag built;
    // Filled only inside the call_once on built. Every reader passes through that call first, so
    // the finished list can be read without a lock.
    ConverterList converters;
};

// Guards the pointer returned by currentTable(), not the list inside the table. As a
// function-local static it is created on first use, so it is ready even for a caller that runs
// during static initialisation.
std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns the pointer by reference so that a reset can replace it. Hold tableMutex while reading
// or assigning it; to go on using the table after unlocking, take a copy. The first table starts
// empty and is filled by getConverters.
std::shared_ptr<Table>& currentTable() {
    static std::shared_ptr<Table> table = std::make_shared<Table>();
    return table;
}

// The list order is constants, direct copies, value lookups, bit tests and then the rule
// functions, with each table in row order. No legacy setting is read here; the converters only
// remember their keys. Most constructors log their mapping, so these lines appear once for each
// table built, not once for each conversion. Each new object goes straight into a ConverterPtr,
// which owns it.
void build(ConverterList& out) {
    for (const NewRow& r : kNewRows) out.emplace_back(new NewConverter(String(r.name), String(r.value)));
    for (const DirectRow& r : kDirectRows) out.emplace_back(new DirectConverter(String(r.legacyKey), String(r.name)));
    for (const ValueRow& r : kValueRows)
        out.emplace_back(
            new ValueConverter(String(r.legacyKey), String(r.legacyValues), String(r.name), String(r.newValues)));
    for (const BitRow& r : kBitRows) out.emplace_back(new BitFieldConverter(String(r.legacyKey), r.mask, String(r.name)));
    // The rule is passed as a plain function pointer and runs only when getValue is called, so it
    // must be a free function or a lambda without captures.
    out.emplace_back(new SpecialConverter(defaultSignMethodRule, String(u"Signing/DefaultSignMethod")));
    out.emplace_back(new SpecialConverter(reasonModeRule, String(u"Signing/Display/Reason/ReasonMode")));
    // Provider/timeout feeds three settings in two forms. A stored "5000" becomes "5000ms" here
    // and for OCSP, but stays "5000" for CAPI, because the int32 getter in Conv accepts nothing
    // after the digits.
    out.emplace_back(new SpecialConverter(providerTimeoutRule, String(u"Cryptography/Provider/CAM/Timeout")));
    // Read as an integer number of milliseconds.
    out.emplace_back(new SpecialConverter(providerTimeoutNumberRule, String(u"Cryptography/Provider/CAPI/Timeout")));
    out.emplace_back(new SpecialConverter(providerTimeoutRule, String(u"Cryptography/Protocol/OCSP/Timeout")));
}

}  // namespace

// Takes the current table under the lock, fills it if no thread has done so yet, and returns its
// list. Later calls find the flag set and go straight to the finished list.
const ConverterList& getConverters() {
    // A counted copy, so the table stays alive through the build even if another thread resets the
    // current one meanwhile.
    std::shared_ptr<Table> table;
    {
        // The lock covers only the copying of the pointer. The build, with its allocations and
        // logging, runs after it is released; threads that arrive during the build wait in
        // call_once instead.
        std::lock_guard lock(tableMutex());
        table = currentTable();
    }
    // Capturing by reference is fine because call_once runs the lambda before it returns, while
    // table is still in scope.
    std::call_once(table->built, [&] { build(table->converters); });
    // The local pointer ends here, so from now on currentTable() is what keeps the list alive. The
    // reference stays valid until the next reset.
    return table->converters;
}

// Drops the current table; the next getConverters call builds a new one with new converter
// objects. A test must not go on using a list reference, or an iterator into it, that it obtained
// before this call.
void resetConvertersForTesting() {
    std::lock_guard lock(tableMutex());
    // Releases the old table, which is destroyed at once unless a getConverters call still holds
    // its copy. The new one has an unused flag and an empty list.
    currentTable() = std::make_shared<Table>();
}

}  // namespace Korvath::Profile
