// A PFS library that lacks its signing entry.
#include <string>
#include <vector>

extern "C" __attribute__((visibility("default"))) int PfsGetCertificateEx(int, std::string&, std::string&,
                                                                           std::vector<unsigned char>&,
                                                                           std::vector<unsigned char>&) {
    return 11;
}
