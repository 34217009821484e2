/*
 * Turns the version text that the build supplies into dotted form by filtering it one character at
 * a time.
 */
#include "platform/session/FileVersion.h"

namespace platform {

std::string normalizeFileVersion(std::string_view raw) {
    std::string out;
    for (char c : raw) {
        if (c == '\0' || c == ' ') continue;
        out += c == ',' ? '.' : c;
    }
    return out;
}

std::string getFileVersion() { return normalizeFileVersion(MERIDANE_FILE_VERSION); }

}  // namespace platform
