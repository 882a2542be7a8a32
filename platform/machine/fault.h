// A fault of the code running on the machine (a jump to an address with no code, a heap
// block released twice, memory that does not exist). A real PC would crash or corrupt
// itself; the simulation stops the process with a message that names the fault.
#pragma once

namespace pc {

[[noreturn]] void machineFault(const char* what);

}  // namespace pc
