#pragma once
// Environment variables and the UI language.
#include <optional>
#include <string>
#include "platform/base/Types.h"

namespace platform {

std::optional<std::string> getEnv(const char* name);
// ExpandEnvironmentStrings semantics: %NAME% is replaced by the variable's value; an unknown name or a
// lone '%' is left as it stands.
std::string expandEnvironmentStrings(const std::string& text);
std::u16string expandEnvironmentStrings(const std::u16string& text);

// GetUserDefaultUILanguage: the LANGID of the first of LANGUAGE, LC_ALL, LC_MESSAGES, LANG that is set
// ("en_US.UTF-8" -> 0x0409, "de" -> 0x0407, ...; "C"/"POSIX"/unknown -> 0x0409).
LANGID GetUserDefaultUILanguage();
// Tests pin the language; 0 restores the environment's.
void setUiLanguageForTesting(LANGID lang);
LANGID langIdFromLocaleName(const std::string& locale);

}  // namespace platform
