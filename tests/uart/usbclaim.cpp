// SPDX-License-Identifier: GPL-3.0-or-later
// Takes a USB device's interface from its kernel driver through usbfs, as brltty and virtual
// machines do (USBDEVFS_DISCONNECT_CLAIM), holds it until its standard input ends, then lets it
// go and asks the kernel to bind its driver again (USBDEVFS_CONNECT).
//
//     usbclaim /dev/bus/usb/BBB/DDD INTERFACE
//
// Prints "claimed" once it holds the interface; exits 1 with the reason when it cannot.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: usbclaim /dev/bus/usb/BBB/DDD INTERFACE\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "usbclaim: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    unsigned int interface = unsigned(std::atoi(argv[2]));
    usbdevfs_disconnect_claim claim{};
    claim.interface = interface;
    claim.flags = 0; // whichever driver has it
    if (::ioctl(fd, USBDEVFS_DISCONNECT_CLAIM, &claim) != 0) {
        std::fprintf(stderr, "usbclaim: cannot claim interface %u: %s\n", interface,
                     std::strerror(errno));
        return 1;
    }
    std::printf("claimed\n");
    std::fflush(stdout);
    char buf[64];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    ::ioctl(fd, USBDEVFS_RELEASEINTERFACE, &interface);
    usbdevfs_ioctl connect{};
    connect.ifno = int(interface);
    connect.ioctl_code = USBDEVFS_CONNECT;
    // The answer is the attach's: 1 when a driver bound, 0 when none would.
    if (::ioctl(fd, USBDEVFS_IOCTL, &connect) < 0)
        std::fprintf(stderr, "usbclaim: the driver was not bound again: %s\n",
                     std::strerror(errno));
    ::close(fd);
    return 0;
}
