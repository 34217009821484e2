// Build settings of the CDUT: the signer's host name and the built-in distribution endpoints.
#include "material/BuiltinMaterial.h"

namespace Meridane::Material {
std::string_view cdutSignerHost() { return MERIDANE_CDUT_SIGNER_HOST; }
std::string_view cdutEndpoints() { return MERIDANE_CDUT_URLS; }
}  // namespace Meridane::Material
