#pragma once
// The fields of a signed hash token that a page asks for (the Res_Hash export): read as they stand, nothing
// verified.
#include <string>
#include <utility>
#include <vector>

namespace Korvath::QivProtocol {

// Appends "%hash%", "%hash-algorithm%", "%client-data-hash%", "%nonce%" (the session the token echoes, in
// "protocol/value" or, from 4.0 on, "protocol/data") and "%server-cert%". False, with nothing appended, when
// the root element is not "signed-hash-token" or any of the five is absent or empty: such a text is no hash
// token. Throws rapidxml::parse_error for text that does not parse or nests deeper than kMaxXmlNesting.
bool readHashTokenFields(std::string text, std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace Korvath::QivProtocol
