// Compiled the way a library's source is (the platform API include root only), with
// PROBE_HEADER naming one header: an API header must be found, a header of the machine, a
// device, the console's inside or the host side must not.
#include PROBE_HEADER
