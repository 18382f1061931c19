// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in of ModemManager's probe, built under that name so that /proc names it so: opens
// a tty, marks it exclusive as ModemManager does, and writes AT CR to it every 200 ms until its
// standard input ends.
//
//     ModemManager TTY
//
// Prints "probing" once the tty is open and marked.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ModemManager TTY\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        std::fprintf(stderr, "ModemManager stand-in: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::printf("probing\n");
    std::fflush(stdout);
    for (;;) {
        if (::write(fd, "AT\r", 3) < 0 && errno != EAGAIN)
            break;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 200) > 0) {
            char buf[64];
            if (::read(STDIN_FILENO, buf, sizeof buf) <= 0)
                break;
        }
    }
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return 0;
}
