#include "project/xol/control/nativebridgecrypto/CrlDownload.h"

namespace Nbc {

int fetch_ldap_crl(const std::string&, Bytes& out) {
    out.clear();
    return -1;
}

}  // namespace Nbc
