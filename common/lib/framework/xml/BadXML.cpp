/*
 * Formats the catalog texts for a parse failure while the base class is being constructed, and
 * keeps the numeric code and position.
 */
#include "common/lib/framework/xml/BadXML.h"

#include "common/lib/framework/util/Res.h"

namespace Korvath::XML {
using Korvath::Util::CatalogText;
using Korvath::Util::Res;

namespace {
CatalogText summaryOf(const Korvath::Util::String& summaryText) {
    CatalogText summary = Res::formatMessage(12, 0, summaryText.c_str());
    // An empty result from message 0 is replaced by message 3, which takes no argument.
    if (summary.text.is_empty()) summary = Res::formatMessage(12, 3);
    return summary;
}
}  // namespace

BadXML::BadXML(const Korvath::Util::String& summaryText, int code, int position)
    : UserException(1, summaryOf(summaryText), Res::formatMessage(12, 1, code, position),
                    Res::formatMessage(12, 2)),
      code_(code),
      position_(position) {}

}  // namespace Korvath::XML
