// SPDX-License-Identifier: GPL-3.0-or-later
// Window-level: the COM list follows the adapters plugged in while the program runs. The by-id
// and lock folders are the test's own; an adapter is a by-id link to a pseudo-terminal.
#include "serial/CPDrv.h"
#include "serial/names/portlock.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QTest>

class TestComList : public QObject, public WindowOnPty
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void adapterPluggedInWhileRunning();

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

QTEST_MAIN(TestComList)
#include "tst_comlist.moc"
