/*
 * Prints the fault on stderr and aborts; abort() need not flush streams, hence the explicit flush.
 */
#include "platform/machine/fault.h"

#include <cstdio>
#include <cstdlib>

namespace pc {

void machineFault(const char* what) {
    std::fprintf(stderr, "machine fault: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace pc
