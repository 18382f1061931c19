// uartcable: the host's side of the rig's cables. QEMU's 16550 sends as fast as the emulation
// runs, so a transmit queue would never drain at the line rate; this relay carries the bytes
// between the UART under test and its far end at the rate the guest tells it (rate/10 bytes a
// second, both ways). It also holds a pseudo-terminal for a UART whose modem inputs must read
// as held off: QEMU asks the pty for its lines, the pty refuses, and CTS stays negated.
//
//   uartcable DIR    listens on DIR/dut.sock, DIR/far.sock and DIR/ctl.sock, links DIR/ctsoff
//                    to the pty, writes DIR/ready, and relays until killed or its parent ends.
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
#include <termios.h>
#include <unistd.h>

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

// One direction of a cable: moves bytes from `from` to `to`, at most rate/10 a second. The
// allowance never builds up beyond a FIFO's worth, as a line idle for a while sends no faster.
struct Direction
{
    int from = -1, to = -1;
    double allowance = 0;

    void pump(double bytesPerSecond, double seconds)
    {
        if (from < 0 || to < 0)
            return;
        size_t most = 4096;
        if (bytesPerSecond > 0) {
            allowance = std::min(allowance + bytesPerSecond * seconds, 16.0);
            if (allowance < 1)
                return;
            most = size_t(allowance);
        }
        char buf[4096];
        const ssize_t n = recv(from, buf, std::min(most, sizeof buf), MSG_DONTWAIT);
        if (n <= 0)
            return;
        if (bytesPerSecond > 0)
            allowance -= double(n);
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = send(to, buf + done, size_t(n - done), MSG_NOSIGNAL);
            if (w > 0)
                done += w;
            else if (errno != EAGAIN && errno != EINTR)
                return;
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
    const int dutListen = listenOn(dir + "/dut.sock");
    const int farListen = listenOn(dir + "/far.sock");
    const int ctlListen = listenOn(dir + "/ctl.sock");
    int ptyMaster = -1, ptySlave = -1;
    char ptyName[256] = {};
    if (dutListen < 0 || farListen < 0 || ctlListen < 0 ||
        openpty(&ptyMaster, &ptySlave, ptyName, nullptr, nullptr) != 0) {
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

    int dut = -1, far = -1, ctl = -1;
    Direction out, in;
    std::string control;
    double bytesPerSecond = 0;
    auto last = Clock::now();
    for (;;) {
        pollfd fds[] = {{-1, 0, 0},
                        {dutListen, POLLIN, 0},
                        {farListen, POLLIN, 0},
                        {ctlListen, POLLIN, 0},
                        {ctl, POLLIN, 0},
                        {ptyMaster, POLLIN, 0},
                        {dut, POLLIN, 0},
                        {far, POLLIN, 0}};
        poll(fds, std::size(fds), bytesPerSecond > 0 ? 1 : 20);
        if (getppid() != parent)
            return 0;
        if (fds[1].revents & POLLIN)
            dut = accept4(dutListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fds[2].revents & POLLIN)
            far = accept4(farListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fds[3].revents & POLLIN)
            ctl = accept4(ctlListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fds[4].revents & POLLIN) {
            char buf[256];
            const ssize_t n = recv(ctl, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                control.append(buf, size_t(n));
            for (size_t eol; (eol = control.find('\n')) != std::string::npos;) {
                const std::string line = control.substr(0, eol);
                control.erase(0, eol + 1);
                if (line.rfind("rate ", 0) == 0) {
                    bytesPerSecond = std::atof(line.c_str() + 5) / 10.0;
                    out.allowance = in.allowance = 0;
                    send(ctl, "ok\n", 3, MSG_NOSIGNAL);
                }
            }
        }
        if (fds[5].revents & POLLIN) {
            char buf[4096];
            while (read(ptyMaster, buf, sizeof buf) > 0) {
            }
        }
        out.from = in.to = dut;
        out.to = in.from = far;
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        out.pump(bytesPerSecond, seconds);
        in.pump(bytesPerSecond, seconds);
    }
}
