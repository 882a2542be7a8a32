/*
 * Turns a UART's line settings into ioctl calls on an open tty and reads the device's state back
 * into plain structs. No state is kept between calls: the caller owns the descriptor and the
 * kernel holds the settings. getTtyLine decodes the same flag bits that setTtyLine encodes, so a
 * changed mapping has to change in both.
 */
#include "platform/host/serial/tty_line.h"

// Only the kernel's view of termios here: struct termios2 with BOTHER takes any bit rate.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace pc::host {

bool setTtyLine(int fd, const LineSettings& settings) {
    termios2 t{};
    // Reading first keeps what is not set below, such as the line discipline and the other control
    // characters.
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    const Parity parity = settings.parity();
    t.c_iflag = PARMRK | (parity != Parity::None ? INPCK : 0);
    t.c_oflag = 0;
    t.c_lflag = 0;
    tcflag_t size = CS8;
    switch (settings.dataBits()) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        default:
            size = CS8;
            break;
    }
    // BOTHER stands in both the output and the input speed field, so the kernel takes c_ospeed and
    // c_ispeed as plain numbers. CLOCAL keeps a lost carrier from hanging up the tty.
    tcflag_t cflag = CREAD | CLOCAL | size | BOTHER | (BOTHER << IBSHIFT);
    // One and a half stop bits (5-bit words) are asked for as two, the nearest a host has.
    if (settings.stopHalfBits() > 2) cflag |= CSTOPB;
    switch (parity) {
        case Parity::Odd:
            cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            cflag |= PARENB;
            break;
        case Parity::Mark:
            // CMSPAR makes the parity bit constant, and PARODD then picks 1 (mark) over 0 (space).
            cflag |= PARENB | PARODD | CMSPAR;
            break;
        case Parity::Space:
            cflag |= PARENB | CMSPAR;
            break;
        case Parity::None:
            break;
    }
    t.c_cflag = cflag;
    // A divisor of 0 counts as 1, which avoids dividing by zero.
    const uint32_t rate = UART_BIT_CLOCK / (settings.divisor ? settings.divisor : 1);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

bool getTtyLine(int fd, TtyLine& format) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    format.bitRate = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            format.dataBits = 5;
            break;
        case CS6:
            format.dataBits = 6;
            break;
        case CS7:
            format.dataBits = 7;
            break;
        default:
            format.dataBits = 8;
            break;
    }
    format.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    format.parityChecked = t.c_iflag & INPCK;
    // PARENB is tested first: without it the other two parity bits mean nothing.
    if (!(t.c_cflag & PARENB)) {
        format.parity = Parity::None;
    } else if (t.c_cflag & CMSPAR) {
        format.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    } else {
        format.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    }
    return true;
}

bool setTtyModemOutputs(int fd, bool dtr, bool rts) {
    int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    // The complement of `on`: DTR on with RTS off sets DTR and clears RTS, leaving other lines
    // alone.
    int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    bool ok = true;
    if (on && ::ioctl(fd, TIOCMBIS, &on) != 0) ok = false;
    if (off && ::ioctl(fd, TIOCMBIC, &off) != 0) ok = false;
    return ok;
}

bool getTtyModemInputs(int fd, ModemInputs& inputs) {
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) return false;
    inputs.cts = bits & TIOCM_CTS;
    inputs.dsr = bits & TIOCM_DSR;
    inputs.ri = bits & TIOCM_RNG;
    inputs.dcd = bits & TIOCM_CAR;
    return true;
}

int ttyOutputQueued(int fd) {
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

bool setTtyBreak(int fd, bool on) {
    // The break has no time limit: it lasts until a call with `on` false.
    return ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0;
}

}  // namespace pc::host
