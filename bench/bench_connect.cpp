// SPDX-License-Identifier: GPL-3.0-or-later
// How long a connect takes to a private ser2net on 127.0.0.1 (a pseudo-terminal behind it), in
// each form: rfc2217:// (the first bytes awaited before anything is sent, then the negotiation
// and every setting's answer), telnet://, tcp://, and the socket forms on ser2net's unix
// accepter. Prints the median, the fastest and the slowest of N connects each.
//
//     bench_connect [--count N]   (default 40)
#include "serial/CPDrv.h"
#include "tests/common/netservers.h"
#include "tests/common/ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The connect times of count connects to url, in ms, sorted; empty if one failed.
std::vector<double> connectTimes(const QString &url, int count)
{
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        TCommPortDriver port;
        port.setPortName(url.toLatin1());
        QElapsedTimer t;
        t.start();
        if (!port.OpenPort()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(url), qPrintable(port.lastErrorDetail()));
            return {};
        }
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        port.ClosePort();
        // ser2net lets the port go a moment after the client: the next connect must not find
        // it busy.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 30)
            QCoreApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

void report(const char *name, Ser2net::Kind kind, bool onSocket, Ser2net::Kind as, int count)
{
    PtyPair pty;
    Ser2net server;
    if (!(onSocket ? server.startOnSocket(kind, pty.slavePath())
                   : server.start(kind, pty.slavePath()))) {
        std::printf("%-34s ser2net did not start: %s\n", name, qPrintable(server.error()));
        return;
    }
    const std::vector<double> ms = connectTimes(server.url(as), count);
    if (ms.empty()) {
        std::printf("%-34s failed\n", name);
        return;
    }
    std::printf("%-34s median %7.2f ms   fastest %7.2f ms   slowest %7.2f ms   (%d connects)\n",
                name, ms[ms.size() / 2], ms.front(), ms.back(), count);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 40;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--count") == 0)
            count = std::max(1, std::atoi(argv[i + 1]));
    report("rfc2217:// telnet(rfc2217),tcp", Ser2net::Rfc2217, false, Ser2net::Rfc2217, count);
    report("telnet:// telnet,tcp", Ser2net::Telnet, false, Ser2net::Telnet, count);
    report("tcp:// tcp", Ser2net::Raw, false, Ser2net::Raw, count);
    report("rfc2217+unix: telnet(rfc2217),unix", Ser2net::Rfc2217, true, Ser2net::Rfc2217, count);
    report("unix: unix", Ser2net::Raw, true, Ser2net::Raw, count);
    return 0;
}
