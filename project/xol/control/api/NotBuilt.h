#pragma once
// Result codes and texts of the exports whose parts are not in this build yet.
#include <string>

class CControl;
namespace Meridane::Util {
class ByteBuffer;
}

namespace Bridge {

constexpr int kUnknownError = 41;
constexpr int kParametersMissing = 102;
constexpr int kExceptionWhileFinishing = 104;
constexpr int kExceptionWhileChoosing = 105;
constexpr int kCertificateListUnreadable = 107;

// "<what> is not available in this build of LumoBridge."
std::string notBuiltText(const std::string& what);

// Bodies that stand in until the ceremony state is built.
void beforeLoad(CControl*& control);
void getMParameters(CControl*& control, std::string& name, std::string& value, std::string& err, int& code);
void resHash1(CControl*& control, std::string& inToken, Meridane::Util::ByteBuffer& token, unsigned int& count);

}  // namespace Bridge
