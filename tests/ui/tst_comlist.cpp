// SPDX-License-Identifier: GPL-3.0-or-later
// Window-level: the COM list follows the adapters plugged in while the program runs. The by-id
// and lock folders are the test's own; an adapter is a by-id link to a pseudo-terminal.
#include "serial/CPDrv.h"
#include "serial/tty/lockfile.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/systemrecords.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <sys/ioctl.h>
#include <unistd.h>

class TestComList : public QObject, public WindowOnPty
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void adapterPluggedInWhileRunning();
    void adapterTakenThroughUsbfs();
    void heldByModemManager();

private:
    std::unique_ptr<ScopedFolderVariable> byId_;
    std::unique_ptr<ScopedFolderVariable> locks_;
};

void TestComList::init()
{
    byId_ = std::make_unique<ScopedFolderVariable>("COMTERM_SERIAL_BY_ID");
    locks_ = std::make_unique<ScopedFolderVariable>("COMTERM_LOCK_DIR");
    QVERIFY(byId_->isValid() && locks_->isValid());
    QVERIFY2(start(), qPrintable(startError()));
}

void TestComList::cleanup()
{
    stop();
    locks_.reset();
    byId_.reset();
}

void TestComList::adapterPluggedInWhileRunning()
{
    QComboBox *cb = ui().cbCOM;
    const auto tip = [cb](int i) { return cb->itemData(i, Qt::ToolTipRole).toString(); };
    QCOMPARE(tip(2).section(QLatin1Char('\n'), 0, 0), QStringLiteral("/dev/ttyS2"));

    PtyPair adapter;
    QVERIFY(adapter.isValid());
    const QString name = QStringLiteral("usb-Test_Adapter_0001-if00-port0");
    QVERIFY(byId_->link(name, adapter.slavePath()));

    // Opening the list, as the operator does with the mouse, is what picks the adapter up.
    QTest::mouseClick(cb, Qt::LeftButton);
    QTRY_VERIFY(cb->view()->isVisible());
    const QStringList lines = tip(2).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), adapter.slavePath());
    QVERIFY2(lines.contains(QStringLiteral("Адаптер ") + name), qPrintable(tip(2)));
    QVERIFY(lines.contains(QStringLiteral("Подключён")));
    QCOMPARE(cb->itemData(2, Qt::AccessibleDescriptionRole).toString(), tip(2));
    QCOMPARE(cb->itemData(0, Qt::AccessibleDescriptionRole).toString(), tip(0));
    QCOMPARE(tip(0).section(QLatin1Char('\n'), 0, 0), com1().slavePath());
    cb->hidePopup();

    cb->setCurrentIndex(2);
    QVERIFY2(connectPort(), qPrintable(form().CPDrv->lastErrorDetail()));
    QCOMPARE(form().CPDrv->devicePath(), byId_->path() + QLatin1Char('/') + name);
    QVERIFY(adapter.writeMaster("hi"));
    QTRY_COMPARE(logText(), QStringLiteral("hi"));
    // The lock file carries the name the link leads to, as other tools would write it.
    const QString lock = serial::lockFilePath(adapter.slavePath());
    QVERIFY2(QFile::exists(lock), qPrintable(lock));
    disconnectPort();
    QVERIFY(!QFile::exists(lock));
}

// brltty takes a CH340's interface while the window is connected to it, as it does through
// usbfs: the loss, the item and the next connect each say so, with the program and its pid.
void TestComList::adapterTakenThroughUsbfs()
{
    SystemRecords records;
    PtyPair adapter;
    QVERIFY(records.isValid() && adapter.isValid());
    const QString name = QStringLiteral("usb-1a86_USB_Serial-if00-port0");
    const QString link = byId_->path() + QLatin1Char('/') + name;
    QVERIFY(byId_->link(name, adapter.slavePath()));
    QVERIFY(records.addUsbDevice(
        {QStringLiteral("1-1"), "1a86", "7523", "QinHeng Electronics", "USB Serial", {}, 5}));
    QVERIFY(records.addInterface(QStringLiteral("1-1"), 0, "ff", "01", QStringLiteral("ch341")));
    QVERIFY(records.addUsbSerialTty(QStringLiteral("1-1"), 0, adapter.slavePath(),
                                    QStringLiteral("ch341-uart"), QStringLiteral("ch341")));
    QVERIFY(records.addProcess(812, "brltty", {QStringLiteral("/dev/bus/usb/001/005")}));

    QComboBox *cb = ui().cbCOM;
    const auto tip = [cb] {
        return cb->itemData(2, Qt::ToolTipRole).toString().split(QLatin1Char('\n'));
    };
    QTest::mouseClick(cb, Qt::LeftButton);
    QTRY_VERIFY(cb->view()->isVisible());
    cb->hidePopup();
    QCOMPARE(tip(), (QStringList{adapter.slavePath(), QStringLiteral("Адаптер ") + name,
                                 QStringLiteral("QinHeng Electronics USB Serial"),
                                 QStringLiteral("Драйвер ch341, USB 1a86:7523 в порту 1-1"),
                                 QStringLiteral("Подключён")}));
    cb->setCurrentIndex(2);
    QVERIFY2(connectPort(), qPrintable(form().CPDrv->lastErrorDetail()));

    const QStringList cause{
        QStringLiteral("USB-устройство 1a86:7523 (QinHeng Electronics, USB Serial) в USB-порту "
                       "1-1 подключено, но его интерфейс занял через usbfs "
                       "(/dev/bus/usb/001/005) brltty (процесс 812), и ядро не создало "
                       "последовательного порта."),
        QStringLiteral("brltty — служба брайлевских дисплеев, её правила udev отдают ей такие "
                       "адаптеры. Если брайлевского дисплея нет, удалите её: sudo apt remove "
                       "brltty. Иначе скопируйте /usr/lib/udev/rules.d/85-brltty.rules в "
                       "/etc/udev/rules.d/, удалите в копии строку с "
                       "ENV{PRODUCT}==\"1a86/7523/*\" и выполните sudo udevadm control "
                       "--reload; затем переподключите адаптер.")};
    // The claim: the driver lets the interface go, its tty and udev's link with it.
    BoxCatcher boxes;
    QVERIFY(records.removeTty(adapter.slavePath()));
    QVERIFY(records.setInterfaceDriver(QStringLiteral("1-1"), 0, QStringLiteral("usbfs")));
    byId_->unlink(name);
    adapter.closeMaster();
    QVERIFY(boxes.waitFor(1));
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Потеря связи"));
    QStringList lost = ui().lbCOM->toolTip().split(QLatin1Char('\n'));
    const QRegularExpression head(
        QStringLiteral("^Связь с портом \"\\\\\\\\\\.\\\\COM3\" \\(%1\\) потеряна в "
                       "\\d\\d:\\d\\d:\\d\\d\\.$")
            .arg(QRegularExpression::escape(link)));
    QVERIFY2(head.match(lost.value(0)).hasMatch(), qPrintable(lost.value(0)));
    QCOMPARE(lost.mid(1), (QStringList{QStringLiteral("Устройство отключено или перестало "
                                                      "отвечать: подключите его, и программа "
                                                      "соединится сама.")}
                           << cause));

    // The operator ends the wait for it; the item, next time the list opens.
    QTest::mouseClick(ui().btCOMoff, Qt::LeftButton);
    QVERIFY(!ui().btCOMoff->isEnabled());
    QTest::mouseClick(cb, Qt::LeftButton);
    QTRY_VERIFY(cb->view()->isVisible());
    cb->hidePopup();
    QCOMPARE(tip(),
             (QStringList{link, QStringLiteral("Адаптер ") + name, QStringLiteral("Не подключён")}
              << cause));

    // A connect while it is held: the reason is the cause itself.
    BoxCatcher refused;
    QVERIFY(!connectPort());
    QCOMPARE(ui().lbCOM->toolTip().split(QLatin1Char('\n')),
             (QStringList{
                  QStringLiteral("Не удалось соединиться с портом \"\\\\.\\COM3\" (%1).").arg(link)}
              << cause));
}

// ModemManager (a stand-in: a process of that name in the stand-in /proc) has the adapter open
// and marked exclusive, as it does while it probes: the item warns of it before a connect,
// and the refused connect says who holds the port and the rule that keeps it away.
void TestComList::heldByModemManager()
{
    SystemRecords records;
    PtyPair adapter;
    QVERIFY(records.isValid() && adapter.isValid());
    const QString name = QStringLiteral("usb-1a86_USB_Serial-if00-port0");
    QVERIFY(byId_->link(name, adapter.slavePath()));
    QVERIFY(records.addUsbDevice(
        {QStringLiteral("1-1"), "1a86", "7523", "QinHeng Electronics", "USB Serial", {}, 5}));
    QVERIFY(records.addInterface(QStringLiteral("1-1"), 0, "ff", "01", QStringLiteral("ch341")));
    QVERIFY(records.addUsbSerialTty(QStringLiteral("1-1"), 0, adapter.slavePath(),
                                    QStringLiteral("ch341-uart"), QStringLiteral("ch341")));
    QVERIFY(records.addProcess(600, "ModemManager", {adapter.slavePath()}));
    QCOMPARE(::ioctl(adapter.slaveFd(), TIOCEXCL), 0);
    const QStringList warning{
        QStringLiteral("ModemManager запущен (процесс 600), а адаптер 1a86:7523 не помечен "
                       "ID_MM_DEVICE_IGNORE: после подключения ModemManager открывает порт и "
                       "несколько секунд шлёт в него AT-команды. Чтобы он не трогал адаптер, "
                       "запишите в /etc/udev/rules.d/99-comterm-modemmanager.rules строку"),
        QStringLiteral("ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", "
                       "ENV{ID_MM_DEVICE_IGNORE}=\"1\""),
        QStringLiteral("и выполните sudo udevadm control --reload; затем переподключите адаптер.")};

    QComboBox *cb = ui().cbCOM;
    QTest::mouseClick(cb, Qt::LeftButton);
    QTRY_VERIFY(cb->view()->isVisible());
    cb->hidePopup();
    QCOMPARE(cb->itemData(2, Qt::ToolTipRole).toString().split(QLatin1Char('\n')),
             (QStringList{adapter.slavePath(), QStringLiteral("Адаптер ") + name,
                          QStringLiteral("QinHeng Electronics USB Serial"),
                          QStringLiteral("Драйвер ch341, USB 1a86:7523 в порту 1-1"),
                          QStringLiteral("Подключён")}
              << warning));

    cb->setCurrentIndex(2);
    BoxCatcher boxes;
    QVERIFY(!connectPort());
    QCOMPARE(form().CPDrv->lastErrorKind(), serial::PortError::Busy);
    const QStringList reason = ui().lbCOM->toolTip().split(QLatin1Char('\n'));
    // The refusal's own words come first (root passes the mark, and the holder is named then;
    // a user's open meets EBUSY), the warning follows them whole.
    if (::geteuid() == 0)
        QVERIFY2(reason.value(1).contains(QStringLiteral("600 (ModemManager)")),
                 qPrintable(ui().lbCOM->toolTip()));
    QCOMPARE(reason.mid(2), warning);
    QCOMPARE(::ioctl(adapter.slaveFd(), TIOCNXCL), 0);
}

QTEST_MAIN(TestComList)
#include "tst_comlist.moc"
