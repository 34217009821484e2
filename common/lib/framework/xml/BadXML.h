#pragma once
#include "common/lib/framework/util/Exception.h"

namespace Korvath::XML {

// Input a parser could not take: the parser's error code and where it stopped. Texts: catalog 12.
class BadXML : public Korvath::Util::UserException {
public:
    BadXML(const Korvath::Util::String& summaryText, int code, int position);

    int code() const { return code_; }
    int position() const { return position_; }

private:
    int32_t code_;
    int32_t position_;
};

}  // namespace Korvath::XML
