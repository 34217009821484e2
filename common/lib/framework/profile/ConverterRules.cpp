// The rules of the legacy conversion that need more than one legacy value or a computation.
#include "common/lib/framework/profile/Conv.h"
#include "common/lib/framework/profile/Converter.h"
#include "common/lib/framework/profile/TextCase.h"

namespace Korvath::Profile {

namespace {
// There is no default here, so a missing key raises and ends the whole rule that asked for it.
String read(const SmartPtr<IProfileReader>& legacy, const char16_t* key) {
    String value;
    Conv::get(legacy, String(key), value, true);
    return value;
}
}  // namespace

// All three keys are read before any is compared, so each must exist even when the result needs
// only one.
String defaultSignMethodRule(SmartPtr<IProfileReader> legacy) {
    const String source = read(legacy, u"Input/Source");
    const String captureSource = read(legacy, u"Input/CaptureSource");
    const String subSource = read(legacy, u"Input/SubSource");
    if (equalsIgnoreCase(source, String(u"CAPTURED"))) return subSource;
    struct Mapping {
        const char16_t* legacyName;
        const char16_t* result;
    };
    static const Mapping kMappings[] = {
        {u"MOUSE", u"MOUSE"},   {u"SIGGEM", u"TOPAZSERIAL"}, {u"POSGEM", u"TOPAZSERIALBIG"}, {u"TOPAZLIB", u"TOPAZLIB"},
        {u"PW100", u"PENWARE"}, {u"WINTAB", u"WINTAB"},      {u"EPADINK", u"EPADINK"},
    };
    // "siggem" in any letter case gives TOPAZSERIAL. A source that is not listed gives an empty
    // string, not an exception.
    for (const Mapping& m : kMappings)
        if (equalsIgnoreCase(captureSource, String(m.legacyName))) return String(m.result);
    return String();
}

// The enabled switch is tested first and wins: enabled "0" with required "1" gives NONE. Any text
// other than "0" counts as on for both keys.
String reasonModeRule(SmartPtr<IProfileReader> legacy) {
    const String enabled = read(legacy, u"Config/EnableSignatureReason");
    const String required = read(legacy, u"Config/ReasonRequired");
    if (enabled == String(u"0")) return String(u"NONE");
    if (required == String(u"0")) return String(u"OPTIONAL");
    return String(u"REQUIRED");
}

// A stored "30000" becomes "30000ms". The text is not checked for being a number.
String providerTimeoutRule(SmartPtr<IProfileReader> legacy) {
    return read(legacy, u"Provider/timeout") + String(u"ms");
}

String providerTimeoutNumberRule(SmartPtr<IProfileReader> legacy) { return read(legacy, u"Provider/timeout"); }

}  // namespace Korvath::Profile
