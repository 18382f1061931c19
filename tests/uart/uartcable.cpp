// SPDX-License-Identifier: GPL-3.0-or-later
// uartcable: the host's side of the rig's cables.
// - The 16550 under test: QEMU's 16550 sends as fast as the emulation runs, so a transmit queue
//   would never drain at the line rate; this carries its bytes to and from the far end at the
//   rate the guest tells it (rate/10 bytes a second, both ways), holding back what it cannot
//   send yet, so the UART waits as on a real line.
// - The USB adapter: QEMU's FTDI device writes to its cable with the whole machine stopped
//   until the bytes are taken, so its far end in the same QEMU must never be what takes them:
//   this takes them at once and passes them on as the far end reads.
// - A pseudo-terminal for a UART whose modem inputs must read as held off: QEMU asks the pty
//   for its lines, the pty refuses, and CTS, DSR and CD stay negated.
//
//   uartcable DIR    listens on DIR/{dut,far,usb,usbfar,ctl}.sock, links DIR/ctsoff to the
//                    pty, writes DIR/ready, and relays until killed or its parent ends.
// The control line takes "rate N\n" (0: as fast as it comes) and answers "ok\n".
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int listenOn(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path)
        return -1;
    std::strcpy(addr.sun_path, path.c_str());
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0)
        return -1;
    return fd;
}

// One end of a cable: QEMU connects to it once.
struct End
{
    int listener = -1;
    int fd = -1;
};

// One direction of a cable. A paced one takes a byte from its source only when the line has
// room for it, at most rate/10 a second, and the allowance never builds up beyond a 64-byte
// FIFO's worth (a line idle for a while sends no faster; a relay held up by a busy host
// catches up). An unpaced one takes all that comes and
// keeps what the other side cannot take yet.
struct Direction
{
    Direction(End *source, End *sink, bool isPaced) : from(source), to(sink), paced(isPaced) {}

    End *from, *to;
    bool paced;
    double allowance = 0;
    std::string pending;

    void pump(double bytesPerSecond, double seconds)
    {
        if (from->fd < 0 || to->fd < 0)
            return;
        size_t most = 65536;
        if (paced) {
            if (bytesPerSecond > 0)
                allowance = std::min(allowance + bytesPerSecond * seconds, 64.0);
            most = !pending.empty() ? 0 : bytesPerSecond <= 0 ? 4096 : size_t(allowance);
        }
        if (most > 0) {
            char buf[65536];
            const ssize_t n = recv(from->fd, buf, std::min(most, sizeof buf), MSG_DONTWAIT);
            if (n > 0) {
                pending.append(buf, size_t(n));
                if (paced && bytesPerSecond > 0)
                    allowance -= double(n);
            }
        }
        if (!pending.empty()) {
            const ssize_t w =
                send(to->fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0)
                pending.erase(0, size_t(w));
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: uartcable DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    signal(SIGPIPE, SIG_IGN);
    End dut, far, usb, usbFar, ctl;
    const std::vector<std::pair<End *, const char *>> ends{
        {&dut, "dut"}, {&far, "far"}, {&usb, "usb"}, {&usbFar, "usbfar"}, {&ctl, "ctl"}};
    for (const auto &[end, name] : ends)
        if ((end->listener = listenOn(dir + "/" + name + ".sock")) < 0) {
            std::perror("uartcable");
            return 1;
        }
    int ptyMaster = -1, ptySlave = -1;
    char ptyName[256] = {};
    if (openpty(&ptyMaster, &ptySlave, ptyName, nullptr, nullptr) != 0) {
        std::perror("uartcable");
        return 1;
    }
    // Our slave descriptor stays open, so the master never reads as hung up while QEMU has
    // not opened it yet.
    fcntl(ptyMaster, F_SETFL, O_NONBLOCK);
    const std::string link = dir + "/ctsoff";
    unlink(link.c_str());
    const int ready = open((dir + "/ready").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (symlink(ptyName, link.c_str()) != 0 || ready < 0) {
        std::perror("uartcable");
        return 1;
    }
    close(ready);
    const pid_t parent = getppid();

    Direction directions[] = {
        {&dut, &far, true}, {&far, &dut, true}, {&usb, &usbFar, false}, {&usbFar, &usb, false}};
    std::string control;
    double bytesPerSecond = 0;
    auto last = Clock::now();
    for (;;) {
        std::vector<pollfd> fds;
        for (const auto &[end, name] : ends)
            fds.push_back({end->fd < 0 ? end->listener : end->fd, POLLIN, 0});
        fds.push_back({ptyMaster, POLLIN, 0});
        bool busy = bytesPerSecond > 0;
        for (const Direction &d : directions)
            busy = busy || !d.pending.empty();
        poll(fds.data(), fds.size(), busy ? 1 : 20);
        if (getppid() != parent)
            return 0;
        for (size_t i = 0; i < ends.size(); ++i) {
            End &end = *ends[i].first;
            if (end.fd < 0 && (fds[i].revents & POLLIN))
                end.fd = accept4(end.listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (ctl.fd >= 0) {
            char buf[256];
            const ssize_t n = recv(ctl.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                control.append(buf, size_t(n));
            for (size_t eol; (eol = control.find('\n')) != std::string::npos;) {
                const std::string line = control.substr(0, eol);
                control.erase(0, eol + 1);
                if (line.rfind("rate ", 0) == 0) {
                    bytesPerSecond = std::atof(line.c_str() + 5) / 10.0;
                    for (Direction &d : directions)
                        d.allowance = 0;
                    send(ctl.fd, "ok\n", 3, MSG_NOSIGNAL);
                }
            }
        }
        char sink[4096];
        while (read(ptyMaster, sink, sizeof sink) > 0) {
        }
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        for (Direction &d : directions)
            d.pump(bytesPerSecond, seconds);
    }
}
