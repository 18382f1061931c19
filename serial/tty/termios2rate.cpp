// SPDX-License-Identifier: GPL-3.0-or-later
// Only the kernel's view of termios here: glibc's <termios.h> must not be included.
#include "serial/tty/termios2rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace serial {

int setCustomRate(int fd, int rate)
{
    if (rate <= 0) {
        errno = EINVAL;
        return -1;
    }
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) < 0)
        return -1;
    // CIBAUD zero means "input at the output rate".
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER;
    t.c_ospeed = speed_t(rate);
    t.c_ispeed = speed_t(rate);
    return ioctl(fd, TCSETS2, &t);
}

int readRate(int fd, int *in, int *out)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) < 0)
        return -1;
    if (in)
        *in = int(t.c_ispeed);
    if (out)
        *out = int(t.c_ospeed);
    return 0;
}

} // namespace serial
