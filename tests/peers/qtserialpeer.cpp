// SPDX-License-Identifier: GPL-3.0-or-later
// A peer built on Qt's serial module, for the tests of sharing a port: it opens the device given
// as its argument with QSerialPort and holds it until its standard input closes. It prints
// "open" when it has the port, or "refused: <error>" and ends with 1.
#include <QCoreApplication>
#include <QSerialPort>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qtserialpeer DEVICE\n");
        return 2;
    }
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite)) {
        std::printf("refused: %s\n", qPrintable(port.errorString()));
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0)
            app.quit();
    });
    return app.exec();
}
