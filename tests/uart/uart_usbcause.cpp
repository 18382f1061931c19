// SPDX-License-Identifier: GPL-3.0-or-later
// What the system does to a USB adapter behind the program's back, on the real kernel: the
// emulated CH340's interface taken through usbfs (USBDEVFS_DISCONNECT_CLAIM, as brltty does)
// before a connect and while the window is connected, then released and its tty back; a
// gadget with ids no driver binds; a stand-in of ModemManager holding the port and writing
// AT CR. Each told in the item's tooltip and the connect's reason, with the program and its pid.
#include "console/portwait.h"
#include "serial/CPDrv.h"
#include "serial/names/usbcause.h"
#include "serial/view/adaptertext.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/windowfixture.h"
#include "tests/uart/rigdevices.h"
#include "tests/uart/rigwindow.h"
#include "tests/uart/usbchip.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

QString attribute(const QString &folder, const char *name)
{
    QFile f(folder + QLatin1Char('/') + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
}

// The device's node in usbfs, from sysfs.
QString usbNode(const QString &device)
{
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(attribute(device, "busnum").toInt(), 3, 10, QLatin1Char('0'))
        .arg(attribute(device, "devnum").toInt(), 3, 10, QLatin1Char('0'));
}

// One of the rig's helper programs, beside this one, until its standard input ends.
class Helper
{
public:
    bool start(const QString &program, const QStringList &args, const QByteArray &ready)
    {
        process_.setProgram(QCoreApplication::applicationDirPath() + QLatin1Char('/') + program);
        process_.setArguments(args);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(5000))
            return false;
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(5000))
                return false;
        return process_.readLine().trimmed() == ready;
    }
    qint64 pid() const { return process_.processId(); }
    bool stop()
    {
        process_.closeWriteChannel();
        return process_.waitForFinished(5000) && process_.exitCode() == 0;
    }
    ~Helper()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

private:
    QProcess process_;
};

bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    return QTest::qWaitFor(done, ms);
}

} // namespace

class UartUsbCause : public QObject, public WindowOnPty
{
    Q_OBJECT

private:
    std::unique_ptr<UsbChip> chip_;
    QStringList udcs_;

    QString itemTip(int index)
    {
        QComboBox *cb = ui().cbCOM;
        QTest::mouseClick(cb, Qt::LeftButton);
        if (!QTest::qWaitFor([cb] { return cb->view()->isVisible(); }, 5000))
            return QStringLiteral("(the list did not open)");
        cb->hidePopup();
        return cb->itemData(index, Qt::ToolTipRole).toString();
    }
    // The CH340's words: no maker string, its product, its USB port.
    QString chipText() const
    {
        return QStringLiteral("USB-устройство 1a86:7523 (USB Serial) в USB-порту ") +
               QFileInfo(chip_->usbDevice()).fileName();
    }
    QString claimedText(const QString &node, qint64 pid) const
    {
        return chipText() +
               QStringLiteral(" подключено, но его интерфейс занял через usbfs (%1) usbclaim "
                              "(процесс %2), и ядро не создало последовательного порта.\n"
                              "Закройте эту программу или отпустите устройство в ней; если порт "
                              "не появится, переподключите адаптер.")
                   .arg(node)
                   .arg(pid);
    }

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void modemManagerProbing();
    void claimedBeforeConnect();
    void claimedWhileConnected();
    void noDriverBound();
};

void UartUsbCause::initTestCase()
{
    QString why;
    if (!insideRigGuest(&why))
        QFAIL(qPrintable(why));
    // The buses after those of the ACM board and the chip programs' six.
    udcs_ = deviceControllers();
    QVERIFY2(udcs_.size() >= 9, "too few dummy USB buses (dummy_hcd num=)");
    chip_ = std::make_unique<UsbChip>(ChipKind::Ch340, QStringLiteral("rigcause"), udcs_.at(7));
    QVERIFY2(chip_->create(&why), qPrintable(why));
    qInfo("usbcause: CH340 at %s, %s", qPrintable(chip_->usbDevice()),
          qPrintable(chip_->hostTty()));
}

void UartUsbCause::cleanup()
{
    stop();
}

void UartUsbCause::cleanupTestCase()
{
    chip_.reset();
}

// First, so that no search of this run has found ModemManager missing a moment before.
void UartUsbCause::modemManagerProbing()
{
    const QString tty = chip_->hostTty();
    chip_->takeReceived();
    Helper mm;
    QVERIFY(mm.start(QStringLiteral("ModemManager"), {tty}, "probing"));
    QVERIFY2(chip_->waitReceived(6, 3000), "the stand-in's AT CR never reached the chip");
    QVERIFY(chip_->takeReceived().startsWith("AT\rAT\r"));

    QVERIFY2(start(), qPrintable(startError()));
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    const QString name = chip_->byIdName();
    QVERIFY(byId.link(name, tty));
    const int com = comOfAdapter(name);
    QVERIFY(com >= 3);
    const QString warning =
        QStringLiteral(
            "ModemManager запущен (процесс %1), а адаптер 1a86:7523 не помечен "
            "ID_MM_DEVICE_IGNORE: после подключения ModemManager открывает порт и несколько "
            "секунд шлёт в него AT-команды. Чтобы он не трогал адаптер, запишите в "
            "/etc/udev/rules.d/99-comterm-modemmanager.rules строку\n"
            "ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", "
            "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"
            "и выполните sudo udevadm control --reload; затем переподключите адаптер.")
            .arg(mm.pid());
    const QString tip = itemTip(com - 1);
    QVERIFY2(tip.endsWith(QStringLiteral("\nДрайвер ch341, USB 1a86:7523 в порту %1\nПодключён\n")
                              .arg(QFileInfo(chip_->usbDevice()).fileName()) +
                          warning),
             qPrintable(tip));

    // The connect finds the port held: by whom, and the rule.
    ui().cbCOM->setCurrentIndex(com - 1);
    BoxCatcher boxes;
    QVERIFY(!connectPort());
    QCOMPARE(form().CPDrv->lastErrorKind(), serial::PortError::Busy);
    const QString reason = ui().lbCOM->toolTip();
    QVERIFY2(reason.contains(QStringLiteral("%1 (ModemManager)").arg(mm.pid())) &&
                 reason.endsWith(QLatin1Char('\n') + warning),
             qPrintable(reason));
    QVERIFY(mm.stop());
    QVERIFY2(connectPort(), qPrintable(form().CPDrv->lastErrorDetail()));
}

void UartUsbCause::claimedBeforeConnect()
{
    // An entry from an earlier run leads to the adapter's by-id name, which udev took away with
    // the tty: the program has never seen this adapter.
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    QVERIFY2(start(), qPrintable(startError()));
    const QString name = chip_->byIdName();
    const QString link = byId.path() + QLatin1Char('/') + name;
    QVERIFY(ports().link(3, link));
    const QString node = usbNode(chip_->usbDevice());
    Helper claim;
    QVERIFY(claim.start(QStringLiteral("usbclaim"), {node, QStringLiteral("0")}, "claimed"));
    QVERIFY2(waitFor([this] { return chip_->hostTty().isEmpty(); }), "the tty stayed");
    const QString cause = claimedText(node, claim.pid());
    const QString tip = itemTip(2);
    QVERIFY2(tip.endsWith(QStringLiteral("\nНе подключён\n") + cause), qPrintable(tip));

    ui().cbCOM->setCurrentIndex(2);
    BoxCatcher boxes;
    QVERIFY(!connectPort());
    QCOMPARE(form().CPDrv->lastErrorKind(), serial::PortError::NotFound);
    const QString reason = ui().lbCOM->toolTip();
    QVERIFY2(reason.endsWith(QLatin1Char('\n') + cause), qPrintable(reason));

    // Released: the driver binds again, the tty is back and the number reaches it.
    QVERIFY(claim.stop());
    QVERIFY2(waitFor([this] { return !chip_->hostTty().isEmpty(); }), "no tty after the release");
    QCOMPARE(connectWindowByItsLink(*this, byId, name, chip_->hostTty()), 3);
    chip_->setModem(true);
    QString log;
    QVERIFY2(windowSendsAt(*this, &log), qPrintable(log));
    chip_->setModem(false);
}

void UartUsbCause::claimedWhileConnected()
{
    QVERIFY2(start(), qPrintable(startError()));
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    const QString name = chip_->byIdName();
    const QString link = byId.path() + QLatin1Char('/') + name;
    const int com = connectWindowByItsLink(*this, byId, name, chip_->hostTty());
    QVERIFY(com >= 3);

    const QString node = usbNode(chip_->usbDevice());
    BoxCatcher boxes;
    Helper claim;
    QVERIFY(claim.start(QStringLiteral("usbclaim"), {node, QStringLiteral("0")}, "claimed"));
    QVERIFY(boxes.waitFor(1, 5000));
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Потеря связи"));
    byId.unlink(name); // as udev does with the tty gone
    const QString cause = claimedText(node, claim.pid());
    const QString lost = ui().lbCOM->toolTip();
    QVERIFY2(lost.endsWith(QStringLiteral("\nУстройство отключено или перестало отвечать: "
                                          "подключите его, и программа соединится сама.\n") +
                           cause),
             qPrintable(lost));
    // The window waits for the port; the operator ends the wait, and the list opens again.
    QVERIFY(form().portWait().waiting());
    QTest::mouseClick(ui().btCOMoff, Qt::LeftButton);
    QVERIFY(!form().portWait().waiting());
    const QString tip = itemTip(com - 1);
    QVERIFY2(tip.endsWith(QStringLiteral("\nНе подключён\n") + cause), qPrintable(tip));

    BoxCatcher refused;
    QVERIFY(!connectPort());
    QCOMPARE(ui().lbCOM->toolTip(),
             QStringLiteral("Не удалось соединиться с портом \"\\\\.\\COM%1\" (%2).\n")
                     .arg(com)
                     .arg(link) +
                 cause);

    QVERIFY(claim.stop());
    QVERIFY2(waitFor([this] { return !chip_->hostTty().isEmpty(); }), "no tty after the release");
    QCOMPARE(connectWindowByItsLink(*this, byId, name, chip_->hostTty()), com);
}

void UartUsbCause::noDriverBound()
{
    UsbChip unknown(ChipKind::Ch340, QStringLiteral("rigunknown"), udcs_.at(8));
    unknown.setUnknownIds("0x1209", "0xc0de");
    QString why;
    QVERIFY2(unknown.create(&why), qPrintable(why));
    const QString port = QFileInfo(unknown.usbDevice()).fileName();
    const QString text =
        QStringLiteral("USB-устройство 1209:c0de (USB Serial) в USB-порту %1 подключено, но ни "
                       "один драйвер ядра не взял его: последовательного порта у него нет.\n"
                       "В этом ядре нет драйвера для 1209:c0de, или его модуль не загружен или "
                       "запрещён (blacklist в /etc/modprobe.d): посмотрите sudo dmesg, загрузите "
                       "модуль или обновите ядро, затем переподключите адаптер.")
            .arg(port);
    QStringList told;
    for (const serial::MissingTty &m : serial::missingTtys())
        told << serial::missingTtyText(m);
    QCOMPARE(told, QStringList{text});

    // On the number the next adapter gets: nothing is numbered yet, so COM3.
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    QVERIFY2(start(), qPrintable(startError()));
    const QString tip = itemTip(2);
    QVERIFY2(tip.endsWith(QLatin1Char('\n') + text), qPrintable(tip));
    unknown.remove();
}

QTEST_MAIN(UartUsbCause)
#include "uart_usbcause.moc"
