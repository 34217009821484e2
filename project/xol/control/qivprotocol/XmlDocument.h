#pragma once
// The rapidxml types every token is held in. The document's first 64 KiB pool block lives inside it.
#include <rapidxml.hpp>

namespace Korvath::QivProtocol {

using XmlDocument = rapidxml::xml_document<char>;
using XmlNode = rapidxml::xml_node<char>;

}  // namespace Korvath::QivProtocol
