#pragma once
// The message-catalog client: texts by (category, id) from the language library, which is loaded once, on
// first use, by absolute path from the resource directory (the folder of the library holding the framework
// after init_module, otherwise the running executable's folder).
#include <cstdint>
#include <vector>

#include "common/lib/framework/util/CatalogText.h"
#include "common/lib/framework/util/String.h"
#include "platform/base/Module.h"

namespace Korvath::Util {

class Res {
public:
    virtual ~Res() = default;

    // The three names tried for a language, in order, with "/" and the platform's library naming.
    static std::vector<String> candidateFileNames(int language, const String& baseName);
    // Tries the candidates under `directory` (which must be absolute), falling back to English.
    static platform::LibraryHandle loadLibraryFrom(int language, const String& baseName, const String& directory,
                                                   uint16_t* usedLanguage);
    static platform::LibraryHandle loadLanguageLibrary();

    // Missing library, export or text: CatalogEntryNotFound.
    static void loadString(String& out, int category, int id);
    static String getString(int category, int id);
    static String formatString(int category, int id, ...);
    // Missing text: "[message not found]" formatted with the arguments; never throws for a missing text.
    static CatalogText formatMessage(int category, int id, ...);

    static bool isLibraryLoaded();
    // Unloads the library and forgets the attempt, so that the next text loads again.
    static void resetForTesting();
};

}  // namespace Korvath::Util
