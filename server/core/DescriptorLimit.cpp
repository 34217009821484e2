#include "server/core/DescriptorLimit.h"

#include <sys/resource.h>

namespace Server {

long descriptorLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return -1;
    return r.rlim_cur == RLIM_INFINITY ? 1L << 30 : static_cast<long>(r.rlim_cur);
}

long raiseDescriptorLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return -1;
    if (r.rlim_cur < r.rlim_max) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        // An unlimited hard limit is not a descriptor count the kernel takes: then the soft one stays.
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    return descriptorLimit();
}

}  // namespace Server
