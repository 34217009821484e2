/*
 * Reads environment variables, expands %NAME% references in narrow and wide text, and derives a
 * Windows language identifier from POSIX locale variables. Both expansions scan left to right and
 * append to a separate result, so a substituted value is not expanded again. The language lookup
 * prefers a pinned value, then the environment, and matches a full region before a bare language.
 * The pinned value is the only state kept here; variables are read afresh on each call.
 */
#include "platform/base/Environment.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "platform/base/CodePage.h"

namespace platform {
namespace {
// 0 means not pinned, so it cannot itself be pinned as a language.
std::atomic<LANGID> gPinnedLanguage{0};

struct LangEntry {
    const char* code;
    LANGID primary;   // the sublanguage "default" form
};
// Used when the region is absent or not in kRegions. Codes must be lower case, because the lookup
// compares them with a lowered name.
constexpr LangEntry kLanguages[] = {
    {"en", 0x0409}, {"de", 0x0407}, {"fr", 0x040C}, {"es", 0x0C0A}, {"it", 0x0410}, {"nl", 0x0413},
    {"pt", 0x0816}, {"sv", 0x041D}, {"da", 0x0406}, {"fi", 0x040B}, {"nb", 0x0414}, {"no", 0x0414},
    {"pl", 0x0415}, {"cs", 0x0405}, {"hu", 0x040E}, {"ru", 0x0419}, {"ja", 0x0411}, {"zh", 0x0804},
    {"ko", 0x0412}, {"el", 0x0408}, {"tr", 0x041F}, {"et", 0x0425}, {"lv", 0x0426}, {"lt", 0x0427},
    {"sk", 0x041B}, {"sl", 0x0424}, {"hr", 0x041A}, {"ro", 0x0418}, {"bg", 0x0402}, {"uk", 0x0422},
};
struct RegionEntry {
    const char* name;
    LANGID id;
};
// Keys are lower case with an underscore, the form langIdFromLocaleName brings its input to.
constexpr RegionEntry kRegions[] = {
    {"en_us", 0x0409}, {"en_gb", 0x0809}, {"en_au", 0x0C09}, {"en_ca", 0x1009}, {"de_de", 0x0407}, {"de_at", 0x0C07},
    {"de_ch", 0x0807}, {"fr_fr", 0x040C}, {"fr_be", 0x080C}, {"fr_ca", 0x0C0C}, {"fr_ch", 0x100C}, {"pt_br", 0x0416},
    {"pt_pt", 0x0816}, {"nl_nl", 0x0413}, {"nl_be", 0x0813}, {"es_es", 0x0C0A}, {"es_mx", 0x080A}, {"zh_cn", 0x0804},
    {"zh_tw", 0x0404}, {"it_it", 0x0410}, {"it_ch", 0x0810}, {"sv_se", 0x041D}, {"sv_fi", 0x081D},
};
}  // namespace

// A variable set to an empty value gives an empty string, distinct from nullopt for an unset one.
std::optional<std::string> getEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

namespace {
// The 1252 table yields no surrogates, so the conversion succeeds for every input and the empty
// fallback is not reached.
std::string ansiToUtf8(const std::string& ansi) { return wideToUtf8(ansiToWide(ansi)).value_or(std::string()); }
}  // namespace

std::string expandEnvironmentStrings(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out.push_back(text[i++]);
            continue;
        }
        const size_t close = text.find('%', i + 1);
        if (close == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        const std::string name = ansiToUtf8(text.substr(i + 1, close - i - 1));
        // "%%" has an empty name and is kept as written. A variable that is set but empty counts
        // as known, so its reference disappears from the result.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            // The text is in the ANSI code page; the variable is UTF-8 (else taken as it stands), as the wide
            // form reads it, so both forms expand to the same characters.
            const auto wide = utf8ToWide(value);
            out.append(wide ? wideToAnsiLossy(*wide) : std::string(value));
            i = close + 1;
        } else {
            // Unknown names stay as written; the closing '%' may open the next reference.
            out.append(text, i, close - i);
            // Resuming on the closing '%' rather than after it matters: with A unset and B set to
            // x, "%A%B%" becomes "%Ax".
            i = close;
        }
    }
    return out;
}

std::u16string expandEnvironmentStrings(const std::u16string& text) {
    // Variable values are taken as UTF-8, falling back to the ANSI code page.
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != u'%') {
            out.push_back(text[i++]);
            continue;
        }
        const size_t close = text.find(u'%', i + 1);
        if (close == std::u16string::npos) {
            out.append(text, i, std::u16string::npos);
            break;
        }
        const auto name = wideToUtf8(std::u16string_view(text).substr(i + 1, close - i - 1));
        // A name with an unpaired surrogate has no UTF-8 form and is treated as unknown, so its
        // text stays unchanged.
        const char* value = (name && !name->empty()) ? std::getenv(name->c_str()) : nullptr;
        if (value) {
            auto wide = utf8ToWide(value);
            out.append(wide ? *wide : ansiToWide(value));
            i = close + 1;
        } else {
            out.append(text, i, close - i);
            i = close;
        }
    }
    return out;
}

LANGID langIdFromLocaleName(const std::string& locale) {
    std::string name;
    for (char c : locale) {
        // Drops the encoding and modifier, and keeps only the first entry of a colon-separated
        // LANGUAGE list: "sv:en" is read as "sv".
        if (c == '.' || c == '@' || c == ':') break;
        // The cast to unsigned char is required, since tolower is undefined for negative values
        // other than EOF.
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c == '-' ? '_' : c))));
    }
    // Regions go first, or "fr-CA" would end as plain French 0x040C instead of 0x0C0C. "de_LU" is
    // not listed and falls back to "de", 0x0407.
    for (const auto& r : kRegions)
        if (name == r.name) return r.id;
    const std::string lang = name.substr(0, name.find('_'));
    for (const auto& l : kLanguages)
        if (lang == l.code) return l.primary;
    return 0x0409;
}

LANGID GetUserDefaultUILanguage() {
    if (LANGID pinned = gPinnedLanguage.load()) return pinned;
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // An empty variable is skipped, but the first non-empty one decides even if unrecognised:
        // LC_ALL=C with LANG=de gives 0x0409.
        if (v && *v) return langIdFromLocaleName(v);
    }
    return 0x0409;
}

void setUiLanguageForTesting(LANGID lang) { gPinnedLanguage.store(lang); }

}  // namespace platform
