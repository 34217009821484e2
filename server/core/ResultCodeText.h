#pragma once
// The text of a bridge result code (catalog category 70), for a failure the bridge reported without one.
#include <string>

namespace Server {

// Empty when the catalog has no text for the code.
std::string resultCodeText(int code);

}  // namespace Server
