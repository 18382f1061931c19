// SPDX-License-Identifier: GPL-3.0-or-later
// The port component and the window on cdc_acm, the driver of boards that are USB serial
// devices themselves: the guest's own gadget stack plays the board on the dummy USB bus
// (/dev/ttyACM0 on the host side, /dev/ttyGS0 the board's end, which the test drives raw).
// Rate and frame are only a request to such a board (SET_LINE_CODING), DTR and RTS another
// (SET_CONTROL_LINE_STATE): what the board was asked is read from usbmon on its bus.
#include "codec/render.h"
#include "serial/CPDrv.h"
#include "serial/names/comdevice.h"
#include "serial/tty/settings.h"
#include "serial/view/settingsmap.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/windowfixture.h"
#include "tests/uart/acmboard.h"
#include "tests/uart/rigdevices.h"
#include "tests/uart/rigwindow.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What cdc_acm asks of the board for a frame: the stop bits as CSTOPB says them (a 5-bit
// word with CSTOPB is 1.5 stop bits on a UART, but cdc_acm always asks for 2).
BusMonitor::LineCoding codingFor(int rate, TDataBits data, TParity parity, TStopBits stop)
{
    return {quint32(rate), stop == sb1BITS ? 0 : 2, int(parity), int(data) + 5};
}

// Paint events anywhere in one window, timed.
class PaintClock : public QObject
{
public:
    explicit PaintClock(QWidget *window) : window_(window)
    {
        clock_.start();
        qApp->installEventFilter(this);
    }
    ~PaintClock() override { qApp->removeEventFilter(this); }
    qint64 now() const { return clock_.elapsed(); }
    // The longest stretch of [from, to] without a paint, in ms.
    qint64 longestGap(qint64 from, qint64 to) const
    {
        std::vector<qint64> t{from, to};
        for (qint64 p : paints)
            if (p > from && p < to)
                t.push_back(p);
        std::sort(t.begin(), t.end());
        qint64 gap = 0;
        for (size_t i = 1; i < t.size(); ++i)
            gap = std::max(gap, t[i] - t[i - 1]);
        return gap;
    }
    std::vector<qint64> paints;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == window_)
            paints.push_back(clock_.elapsed());
        return false;
    }

private:
    QWidget *window_;
    QElapsedTimer clock_;
};

// Writes all of data to fd from a thread of its own, as fast as the line takes it.
class BoardSender
{
public:
    BoardSender(int fd, QByteArray data) : data_(std::move(data))
    {
        clock_.start();
        thread_ = std::thread([this, fd] {
            qsizetype at = 0;
            while (at < data_.size() && !stop_) {
                const ssize_t n = ::write(fd, data_.constData() + at,
                                          size_t(std::min<qsizetype>(data_.size() - at, 4096)));
                if (n > 0) {
                    at += n;
                    sent_ = at;
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    break; // the line went away
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 20);
            }
            doneMs_ = clock_.elapsed();
        });
    }
    ~BoardSender() { join(); }
    void join()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    qsizetype sent() const { return sent_; }
    // When the last byte went into the board's tty, ms after the start; -1 while it runs.
    qint64 doneMs() const { return doneMs_; }
    void waitDone()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    QByteArray data_;
    QElapsedTimer clock_;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::atomic<qsizetype> sent_ = 0;
    std::atomic<qint64> doneMs_ = -1;
};

// Reads the board's end from a thread of its own, as a board keeps reading while the host
// sends, until count bytes came or timeoutMs passed.
class BoardReader
{
public:
    BoardReader(int fd, qsizetype count, int timeoutMs)
    {
        thread_ = std::thread([this, fd, count, timeoutMs] {
            QElapsedTimer t;
            t.start();
            while (got_.size() < count && t.elapsed() < timeoutMs) {
                char buf[4096];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) {
                    got_.append(buf, n);
                    continue;
                }
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 20);
            }
        });
    }
    ~BoardReader() { bytes(); }
    // What came, once the reading ended.
    const QByteArray &bytes()
    {
        if (thread_.joinable())
            thread_.join();
        return got_;
    }

private:
    std::thread thread_;
    QByteArray got_;
};

// Unplugs the board, from a thread of its own, once its end has read n bytes of a send.
class UnplugAfter
{
public:
    UnplugAfter(AcmBoard &board, int fd, qsizetype n)
    {
        thread_ = std::thread([this, &board, fd, n] {
            qsizetype got = 0;
            for (int i = 0; i < 20000 && got < n; ++i) {
                char buf[512];
                const ssize_t r = ::read(fd, buf, sizeof buf);
                if (r > 0)
                    got += r;
                else
                    usleep(1000);
            }
            unplugged_ = board.unplug();
        });
    }
    ~UnplugAfter() { done(); }
    // Waits for the thread; whether it unplugged the board.
    bool done()
    {
        if (thread_.joinable())
            thread_.join();
        return unplugged_;
    }

private:
    std::thread thread_;
    bool unplugged_ = false;
};

} // namespace

class UartAcm : public QObject, public WindowOnPty
{
    Q_OBJECT

private:
    AcmBoard board_;
    BusMonitor bus_;
    RawPort boardEnd_;

    std::unique_ptr<TCommPortDriver> port(const serial::PortSettings &s)
    {
        return portOn(board_.hostTty().toLocal8Bit(), s);
    }
    // The board's end, opened again: an unplug hangs it up.
    bool openBoardEnd()
    {
        QString why;
        const bool ok = boardEnd_.open(board_.boardTty(), 115200, &why);
        if (!ok)
            qWarning("%s", qPrintable(why));
        return ok;
    }
    // The board comes back with its end opened afresh. Its end is closed first: a gadget tty
    // still open when the board is plugged in sends what it held before the unplug.
    bool replug()
    {
        boardEnd_.close();
        return board_.plug() && openBoardEnd();
    }
    // Fills the way to a board that reads nothing, through a descriptor of its own on the
    // host's tty, until the driver has taken nothing for half a second; the bytes it took.
    qsizetype fillTowardsStoppedBoard(unsigned char first);
    // Takes what the board's end holds until it has been quiet for quietMs.
    QByteArray drainBoardEnd(int quietMs = 300, int timeoutMs = 20000)
    {
        return readFromFdUntilQuiet(boardEnd_.fd(), quietMs, timeoutMs);
    }
    // udev's by-id name for the board: an ACM interface has no "-port0" (that is usb-serial's).
    QString boardByIdName() const
    {
        return usbByIdName(board_.usbDevice(), QStringLiteral("-if00"));
    }
    // The window with COM3 linked to the board and chosen, not yet connected.
    bool startOnCom3()
    {
        if (!start() || !ports().link(3, board_.hostTty()))
            return false;
        ui().cbCOM->setCurrentIndex(2);
        return true;
    }
    // The window on the board through its by-id link, under the COM number the window gives
    // it; the number, 0 on failure.
    int connectByLink(ScopedFolderVariable &byId, const QString &name)
    {
        return connectWindowByItsLink(*this, byId, name, board_.hostTty());
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void settings_data();
    void settings();
    void linesAtOpen_data();
    void linesAtOpen();
    void countingBothWays_data();
    void countingBothWays();
    void boardClosingItsEndIsNoUnplug();
    void stoppedBoardHoldsTheSendThenTimesOut();
    void unpluggedWhileStreaming();
    void unpluggedWhileSending();
    void reconnectsThroughItsByIdLink();

    void windowSendsAtAndShowsReply();
    void windowLineButtonsReachTheBoard();
    void windowKeepsPaintingWhileTheBoardOutrunsTheRate();
    void windowStoppedBoard_data();
    void windowStoppedBoard();
    void reconnectAfterUnplugWhileReceiving();
    void reconnectAfterReenumeration();
    void reconnectAfterUnplugWhileSending();
};

void UartAcm::initTestCase()
{
    QString why;
    if (!insideRigGuest(&why))
        QFAIL(qPrintable(why));
    QVERIFY2(board_.create(&why), qPrintable(why));
    QVERIFY2(bus_.start(board_.busNumber(), &why), qPrintable(why));
    QVERIFY(openBoardEnd());
}

void UartAcm::init()
{
    drainBoardEnd(50, 2000);
}

void UartAcm::cleanup()
{
    stop();
    if (board_.hostTty().isEmpty())
        QVERIFY(replug());
    // An unplug hangs the board's end up; it is opened again.
    pollfd p{boardEnd_.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))
        QVERIFY(openBoardEnd());
}

void UartAcm::cleanupTestCase()
{
    bus_.stop();
    boardEnd_.close();
    board_.remove();
}

void UartAcm::settings_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("control");
    QTest::addColumn<bool>("accepted");
    // cdc_acm takes every rate (the board is only told it), every word size, mark and space
    // parity and both stop-bit settings; the component refuses the pairs no UART makes
    // before it touches the device.
    for (int rate : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600,
                     115200, 128000, 256000})
        QTest::addRow("%d 8N1", rate) << rate << 3 << 0 << 0 << 0 << true;
    const char *parities = "NOEMS";
    const char *stops[] = {"1", "1.5", "2"};
    for (int d = db5BITS; d <= db8BITS; ++d)
        for (int p = ptNONE; p <= ptSPACE; ++p)
            for (int s = sb1BITS; s <= sb2BITS; ++s) {
                const bool accepted = s == sb1BITS || (s == sb1HALFBITS) == (d == db5BITS);
                QTest::addRow("19200 %d%c%s", d + 5, parities[p], stops[s])
                    << 19200 << d << p << s << 0 << accepted;
            }
    for (int control = 1; control <= 3; ++control)
        QTest::addRow("57600 8N1, control item %d", control)
            << 57600 << 3 << 0 << 0 << control << true;
}

void UartAcm::settings()
{
    QFETCH(int, rate);
    QFETCH(int, dataBits);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, control);
    QFETCH(bool, accepted);
    bus_.settle();
    const auto before = bus_.lineCoding();
    bus_.clearHistory();
    TCommPortDriver p;
    serial::applySelectors(p,
                           {0, int(menuBaudRate(rate)) - 1, dataBits, parity, stopBits, control});
    p.setPortName(board_.hostTty().toLocal8Bit());
    if (!accepted) {
        QVERIFY(!p.OpenPort());
        QCOMPARE(p.lastErrorKind(), serial::PortError::SettingRefused);
        QCOMPARE(p.refusedSettings(), QList<serial::SettingField>{serial::SettingField::StopBits});
        // Refused before the device is touched: the board was asked nothing.
        bus_.settle();
        QCOMPARE(bus_.lineCoding(), before);
        QCOMPARE(bus_.controlLineHistory(), QList<int>());
        return;
    }
    QVERIFY2(p.OpenPort(), qPrintable(p.lastErrorDetail()));
    QCOMPARE(p.BaudRateValue(), rate);
    bus_.settle();
    const auto coding = bus_.lineCoding();
    QVERIFY2(coding, "the board was never told a line coding");
    const auto want = codingFor(rate, TDataBits(dataBits), TParity(parity), TStopBits(stopBits));
    QVERIFY2(*coding == want, qPrintable(QStringLiteral("the board was asked %1, not %2")
                                             .arg(describe(*coding), describe(want))));
}

void UartAcm::linesAtOpen_data()
{
    addFlowItemRows();
}

void UartAcm::linesAtOpen()
{
    QFETCH(int, control);
    QFETCH(bool, rts);
    // Opened first, for TIOCMGET: every open of the tty raises DTR and RTS.
    RawPort probe;
    QVERIFY(probe.open(board_.hostTty(), 0));
    bus_.settle();
    bus_.clearHistory();
    TCommPortDriver p;
    serial::applySelectors(p, {0, 12, 3, 0, 0, control});
    p.setPortName(board_.hostTty().toLocal8Bit());
    QVERIFY2(p.OpenPort(), qPrintable(p.lastErrorDetail()));
    const int bits = probe.modemBits();
    QVERIFY(bits >= 0);
    QCOMPARE(bool(bits & TIOCM_DTR), true);
    QCOMPARE(bool(bits & TIOCM_RTS), rts);
    bus_.settle();
    const int want = BusMonitor::Dtr | (rts ? BusMonitor::Rts : 0);
    QVERIFY2(bus_.controlLines() == want,
             qPrintable(QStringLiteral("the board was last asked for lines %1, of %2")
                            .arg(bus_.controlLines().value_or(-1))
                            .arg(QString::number(bus_.controlLineHistory().size()))));
}

void UartAcm::countingBothWays_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("9600") << 9600;
    QTest::newRow("115200") << 115200;
}

void UartAcm::countingBothWays()
{
    QFETCH(int, rate);
    const int count = 4096; // every byte value, sixteen times over
    const auto p = port({rate});
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    const QByteArray out = countingBytes(count);
    BoardReader board(boardEnd_.fd(), count, 60000);
    bus_.settle();
    bus_.clearInFlight();
    QElapsedTimer t;
    t.start();
    QCOMPARE(sendEach(*p, out), qsizetype(count));
    const qint64 writeMs = t.elapsed();
    QCOMPARE(board.bytes(), out);
    bus_.settle();
    const BusMonitor::InFlight most = bus_.mostInFlight();
    qInfo("cdc_acm at %d in the menu: %d bytes through WriteByte in %lld ms (%lld B/s), at most "
          "%d transfers (%lld bytes) on their way at once",
          rate, count, writeMs, writeMs > 0 ? count * 1000 / writeMs : 0, most.transfers,
          most.bytes);
    // Each byte goes in a transfer of its own; the next ones need not wait for it (cdc_acm
    // counts each transfer on its way as 20 packets queued), yet the queue stays within
    // OutBufSize.
    QVERIFY2(most.transfers > 1, "every byte waited for the one before");
    QVERIFY2(most.bytes <= p->OutBufSize(), qPrintable(QString::number(most.bytes)));

    Received rx(*p);
    const QByteArray in = countingBytes(count, 0x80);
    QVERIFY(writeToFd(boardEnd_.fd(), in, 10000));
    QVERIFY(rx.waitFor(count, 10000));
    QCOMPARE(rx.bytes, in);
}

void UartAcm::boardClosingItsEndIsNoUnplug()
{
    // A board that closes its end drops DCD; cdc_acm hangs the tty up on that unless CLOCAL
    // is set, which the component always sets: the port stays open and works on.
    const auto p = port({115200});
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    LossCounter lost(*p);
    boardEnd_.close();
    spin(300);
    QVERIFY(openBoardEnd());
    spin(300);
    QVERIFY(p->IsOpen());
    QCOMPARE(lost.count, 0);
    Received rx(*p);
    QVERIFY(writeToFd(boardEnd_.fd(), "still here", 1000));
    QVERIFY(rx.waitFor(10, 5000));
    QCOMPARE(rx.bytes, QByteArray("still here"));
    QVERIFY(p->WriteByte('!'));
    QCOMPARE(readFromFd(boardEnd_.fd(), 1, 5000), QByteArray("!"));
}

qsizetype UartAcm::fillTowardsStoppedBoard(unsigned char first)
{
    RawPort filler;
    if (!filler.open(board_.hostTty(), 0))
        return 0;
    qsizetype total = 0;
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 500) {
        const QByteArray chunk = countingBytes(4096, static_cast<unsigned char>(first + total));
        const ssize_t n = ::write(filler.fd(), chunk.constData(), size_t(chunk.size()));
        if (n > 0) {
            total += n;
            quiet.restart();
        } else {
            spin(10);
        }
    }
    return total;
}

void UartAcm::stoppedBoardHoldsTheSendThenTimesOut()
{
    const auto p = port({115200});
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    // The board reads nothing: what it and the host's driver can hold fills up.
    const qsizetype filled = fillTowardsStoppedBoard(0);
    QVERIFY(filled > 0);
    QElapsedTimer t;
    t.start();
    const qsizetype accepted =
        sendEach(*p, countingBytes(4096, static_cast<unsigned char>(filled)));
    const qint64 took = t.elapsed();
    qInfo("cdc_acm: a board that reads nothing took %lld bytes of a fill, then %lld more through "
          "WriteByte; the next one failed after %lld ms",
          qint64(filled), qint64(accepted), took);
    QVERIFY2(accepted < 4096, "the whole send went to a board that reads nothing");
    QVERIFY2(took >= 450 && took < 3000, qPrintable(QString::number(took)));
    QVERIFY(p->IsOpen());

    // The board reads again: every accepted byte comes, in order, and nothing else.
    const QByteArray got = drainBoardEnd(500, 60000);
    QCOMPARE(got.size(), filled + accepted);
    QVERIFY(got == countingBytes(filled + accepted));
}

void UartAcm::unpluggedWhileStreaming()
{
    const auto p = port({115200});
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    Received rx(*p);
    LossCounter lost(*p);
    BoardSender sender(boardEnd_.fd(), countingBytes(1 << 20));
    QVERIFY(rx.waitFor(5000, 10000));
    QVERIFY(board_.unplug());
    sender.join();
    spin(300);
    // What came before the unplug came whole and in order.
    QCOMPARE(rx.bytes, countingBytes(rx.bytes.size()));
    const qsizetype got = rx.bytes.size();
    QVERIFY2(busyPercentOverASecond() < 20, "the component spins on an unplugged board");
    QCOMPARE(rx.bytes.size(), got);
    QCOMPARE(lost.count, 1);
    QVERIFY(!p->IsOpen());
    QCOMPARE(p->lastErrorKind(), serial::PortError::DeviceLost);
    QElapsedTimer t;
    t.start();
    QVERIFY(!p->WriteByte('x'));
    QVERIFY2(t.elapsed() < 400, "a send to an unplugged board waited as if the line were slow");

    QVERIFY(replug());
    const auto again = port({115200});
    QVERIFY2(again->OpenPort(), qPrintable(again->lastErrorDetail()));
    QVERIFY(again->WriteByte('A'));
    QCOMPARE(readFromFd(boardEnd_.fd(), 1, 5000), QByteArray("A"));
}

void UartAcm::unpluggedWhileSending()
{
    const auto p = port({115200});
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    LossCounter lost(*p);
    // Unplugged once the board has the first kilobyte of a long send.
    UnplugAfter unplugger(board_, boardEnd_.fd(), 1000);
    const QByteArray out = countingBytes(200000);
    const qsizetype accepted = sendEach(*p, out);
    QVERIFY2(unplugger.done(), "the board was never unplugged");
    QVERIFY2(accepted < out.size(), "the whole send went to an unplugged board");
    // The send that failed knew why: the board is gone, not slow (cdc_acm's writes say ENODEV
    // before the tty hangs up).
    QCOMPARE(lost.count, 1);
    QVERIFY(!p->IsOpen());
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 100; ++i)
        QVERIFY(!p->WriteByte('x'));
    QVERIFY2(t.elapsed() < 400, qPrintable(QString::number(t.elapsed())));
    QVERIFY2(busyPercentOverASecond() < 20, "the component spins on an unplugged board");
    QCOMPARE(lost.count, 1);
}

void UartAcm::reconnectsThroughItsByIdLink()
{
    // The guest has no udev: the test makes the by-id link as udev would, in a folder of its
    // own.
    ScopedPortsFolder ports;
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    QVERIFY(ports.isValid() && byId.isValid());
    const QString name = boardByIdName();
    QCOMPARE(name, QStringLiteral("usb-comterm_Rig_Board_RIG0001-if00"));
    QVERIFY(byId.link(name, board_.hostTty()));
    const int com = comOfAdapter(name);
    QVERIFY2(com >= 3, qPrintable(QString::number(com)));
    TCommPortDriver p;
    p.setPortName(serial::portNameForIndex(com - 1));
    QVERIFY2(p.OpenPort(), qPrintable(p.lastErrorDetail()));
    // Unplugged, its link goes as udev would take it away; plugged back, the link is made again
    // for whichever ttyACM the board got.
    QVERIFY(board_.unplug());
    byId.unlink(name);
    p.ClosePort();
    QVERIFY(replug());
    QVERIFY(byId.link(name, board_.hostTty()));
    QCOMPARE(comOfAdapter(name), com);
    QVERIFY2(p.OpenPort(), qPrintable(p.lastErrorDetail()));
    QCOMPARE(QFileInfo(p.devicePath()).canonicalFilePath(),
             QFileInfo(board_.hostTty()).canonicalFilePath());
    QVERIFY(p.WriteByte('B'));
    QCOMPARE(readFromFd(boardEnd_.fd(), 1, 5000), QByteArray("B"));
}

void UartAcm::windowSendsAtAndShowsReply()
{
    QVERIFY2(start(), qPrintable(startError()));
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    const QString name = boardByIdName();
    const int com = connectByLink(byId, name);
    QVERIFY(com >= 3);
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Соединение с портом \"\\\\.\\COM%1\" ").arg(com));
    Responder board(boardEnd_);
    QString log;
    QVERIFY2(windowSendsAt(*this, &log), qPrintable(log));
    QCOMPARE(board.heard, QList<QByteArray>{"AT\r"});
}

void UartAcm::windowLineButtonsReachTheBoard()
{
    QVERIFY2(startOnCom3(), qPrintable(startError()));
    RawPort probe; // before the port opens, which raises both lines
    QVERIFY(probe.open(board_.hostTty(), 0));
    QVERIFY(connectPort());
    const int both = TIOCM_DTR | TIOCM_RTS;
    auto boardLines = [&] {
        bus_.settle();
        return bus_.controlLines().value_or(-1);
    };
    QCOMPARE(probe.modemBits() & both, TIOCM_DTR);
    QCOMPARE(boardLines(), int(BusMonitor::Dtr));

    // Item 1 negates DTR, item 0 asserts RTS; each takes effect only at its button.
    ui().cbDTRd->setCurrentIndex(1);
    ui().cbRTSd->setCurrentIndex(0);
    QCOMPARE(boardLines(), int(BusMonitor::Dtr));
    QTest::mouseClick(ui().btDTR, Qt::LeftButton);
    QCOMPARE(probe.modemBits() & both, 0);
    QCOMPARE(boardLines(), 0);
    QTest::mouseClick(ui().btRTS, Qt::LeftButton);
    QCOMPARE(probe.modemBits() & both, TIOCM_RTS);
    QCOMPARE(boardLines(), int(BusMonitor::Rts));
    ui().cbDTRd->setCurrentIndex(0);
    QTest::mouseClick(ui().btDTR, Qt::LeftButton);
    QCOMPARE(probe.modemBits() & both, both);
    QCOMPARE(boardLines(), BusMonitor::Dtr | BusMonitor::Rts);
}

void UartAcm::windowKeepsPaintingWhileTheBoardOutrunsTheRate()
{
    QVERIFY2(startOnCom3(), qPrintable(startError()));
    ui().cbBOD->setCurrentIndex(12); // 115200, a label only: the board sends at USB speed
    ui().rbCOMinHex->setChecked(true);
    QVERIFY(connectPort());
    const QByteArray data = countingBytes(1 << 20);
    const qsizetype shown = data.size() * 3; // "00 " a byte
    PaintClock paints(&form());
    const qint64 from = paints.now();
    BoardSender sender(boardEnd_.fd(), data);
    QTRY_VERIFY_WITH_TIMEOUT(ui().mmCOMin->text().size() >= shown, 120000);
    const qint64 to = paints.now();
    sender.waitDone();
    QCOMPARE(sender.sent(), data.size());
    // Exactly what the board sent, in order: nothing lost while it was held back.
    QVERIFY(ui().mmCOMin->text() == QByteArray::fromStdString(codec::renderBytes(
                                        std::string_view(data.constData(), size_t(data.size())),
                                        codec::ByteView::Hex, false)));
    const qint64 ms = to - from;
    qInfo("cdc_acm: 1 MiB from the board in %lld ms (%lld B/s; the board's last write went in "
          "at %lld ms); %zu paints, the longest gap %lld ms",
          ms, ms > 0 ? data.size() * 1000 / ms : 0, sender.doneMs(), paints.paints.size(),
          paints.longestGap(from, to));
}

void UartAcm::windowStoppedBoard_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("esc");
    QTest::addColumn<int>("boxes");
    // A short line gets a box for each byte the board does not take; a long one ends at its
    // first; Esc ends either without a box for the byte it stopped.
    QTest::newRow("short line") << 3 << false << 3;
    QTest::newRow("long line") << 1000 << false << 1;
    QTest::newRow("short line, Esc after the first box") << 100 << true << 1;
}

void UartAcm::windowStoppedBoard()
{
    QFETCH(int, length);
    QFETCH(bool, esc);
    QFETCH(int, boxes);
    QVERIFY2(startOnCom3(), qPrintable(startError()));
    QVERIFY(connectPort());
    const qsizetype filled = fillTowardsStoppedBoard('a');
    QVERIFY(filled > 0);
    ui().edCOMout->setText(QString(length, QLatin1Char('U')));
    BoxCatcher caught;
    if (esc)
        connect(&caught, &BoxCatcher::caught, this, [this] {
            QTimer::singleShot(100, this,
                               [this] { QTest::keyClick(form().windowHandle(), Qt::Key_Escape); });
        });
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    QCOMPARE(caught.count(), boxes);
    for (const BoxCatcher::Box &box : caught.boxes())
        QCOMPARE(box.caption, QStringLiteral("Warning"));
    QVERIFY(form().CPDrv->IsOpen());
    // The board reads again: the fill, and no byte of the line, which it never took.
    const QByteArray got = drainBoardEnd(500, 60000);
    QCOMPARE(got.size(), filled);
    QVERIFY(got == countingBytes(filled, 'a'));
}

// Unplugged while it streams: the window waits; plugged back and its by-id link made again, it
// is connected again by itself under the same COM number, with the line coding and the lines it
// had, and what the board sends is shown.
void UartAcm::reconnectAfterUnplugWhileReceiving()
{
    QVERIFY2(start(), qPrintable(startError()));
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    const QString name = boardByIdName();
    const int com = connectByLink(byId, name);
    QVERIFY(com >= 3);
    bus_.settle();
    const std::optional<BusMonitor::LineCoding> coding = bus_.lineCoding();
    QVERIFY(coding);
    BoardSender sender(boardEnd_.fd(), QByteArray("BEFORE") + QByteArray(1 << 20, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(logText().size() > 10000, 10000);

    BoxCatcher boxes;
    QVERIFY(board_.unplug());
    sender.join();
    byId.unlink(name);
    QString why;
    // Away longer than a reset: the loss box, once.
    QVERIFY2(windowWaitsAndTellsTheLoss(*this, boxes, &why), qPrintable(why));
    const QString kept = logText();
    QVERIFY(kept.startsWith(QStringLiteral("BEFOREx")));

    QVERIFY(replug());
    QVERIFY(byId.link(name, board_.hostTty()));
    QVERIFY2(windowReconnected(*this, 5000, &why), qPrintable(why));
    QCOMPARE(comOfAdapter(name), com);
    bus_.settle();
    QCOMPARE(bus_.lineCoding(), coding);
    QCOMPARE(bus_.controlLines(), std::optional<int>(BusMonitor::Dtr));
    QCOMPARE(boxes.count(), 2);
    QVERIFY(writeToFd(boardEnd_.fd(), "AFTER", 1000));
    QTRY_COMPARE_WITH_TIMEOUT(logText(), kept + QStringLiteral("AFTER"), 5000);
    const QByteArray heard = drainBoardEnd(300, 3000);
    QVERIFY2(!heard.contains("WAITING"), heard.right(40).constData()); // the refused line
}

// A board that re-enumerates on its own reset (its tty gone for about a second, back under the
// same by-id name): connected again without a box.
void UartAcm::reconnectAfterReenumeration()
{
    QVERIFY2(start(), qPrintable(startError()));
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    const QString name = boardByIdName();
    QVERIFY(connectByLink(byId, name) >= 3);
    BoxCatcher boxes;
    QElapsedTimer away;
    away.start();
    QVERIFY(board_.unplug());
    byId.unlink(name);
    QString why;
    QVERIFY2(windowWaitsForItsPort(*this, &why), qPrintable(why));
    spin(int(std::max<qint64>(0, 1000 - away.elapsed())));
    QVERIFY(replug());
    QVERIFY(byId.link(name, board_.hostTty()));
    QVERIFY2(windowReconnected(*this, 3000, &why), qPrintable(why));
    qInfo("RECONNECT cdc_acm: away %lld ms, connected again without a box", away.elapsed());
    spin(int(std::max<qint64>(0, 3500 - away.elapsed())));
    QCOMPARE(boxes.count(), 0);
    QVERIFY(writeToFd(boardEnd_.fd(), "AGAIN", 1000));
    QTRY_VERIFY_WITH_TIMEOUT(logText().endsWith(QStringLiteral("AGAIN")), 5000);
}

void UartAcm::reconnectAfterUnplugWhileSending()
{
    QVERIFY2(startOnCom3(), qPrintable(startError()));
    QVERIFY(connectPort());
    UnplugAfter unplugger(board_, boardEnd_.fd(), 1000);
    ui().edCOMout->setText(QString(100000, QLatin1Char('U')));
    BoxCatcher boxes;
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    QVERIFY2(unplugger.done(), "the board was never unplugged");
    QString why;
    QVERIFY2(windowWaitsForItsPort(*this, &why), qPrintable(why));
    // The send ends with the board: the loss box once it stays away, not a box for each byte.
    QVERIFY(boxes.waitFor(1, 8000));
    spin(300);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Потеря связи"));
    QVERIFY(logText().startsWith(QStringLiteral("> UUUU")));
    QVERIFY(replug());
    QVERIFY(ports().link(3, board_.hostTty()));
    QVERIFY2(windowReconnected(*this, 5000, &why), qPrintable(why));
}

QTEST_MAIN(UartAcm)
#include "uart_acm.moc"
