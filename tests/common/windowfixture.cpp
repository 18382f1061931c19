// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/windowfixture.h"

#include "codec/cp1251.h"
#include "console/logview/logview.h"
#include "serial/CPDrv.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QTest>

WindowOnPty::WindowOnPty() = default;

WindowOnPty::~WindowOnPty()
{
    stop();
}

bool WindowOnPty::fail(const QString &why)
{
    startError_ = why;
    return false;
}

bool WindowOnPty::start(serial::ModemLineCalls *modemLineCalls, Wait wait)
{
    stop();
    startError_.clear();
    ports_ = std::make_unique<ScopedPortsFolder>();
    if (!ports_->isValid())
        return fail(QStringLiteral("no temporary ports folder"));
    com1_ = std::make_unique<PtyPair>();
    com2_ = std::make_unique<PtyPair>();
    for (PtyPair *pair : {com1_.get(), com2_.get()})
        if (!pair->isValid())
            return fail(pair->error());
    if (!ports_->link(1, com1_->slavePath()) || !ports_->link(2, com2_->slavePath()))
        return fail(QStringLiteral("could not link COM1 and COM2 in %1").arg(ports_->folder()));

    form_ = std::make_unique<TForm1>();
    if (modemLineCalls)
        form_->CPDrv->setModemLineCalls(modemLineCalls);
    form_->show();
    if (wait == Wait::Active) {
        form_->activateWindow();
        if (!QTest::qWaitForWindowActive(form_.get()))
            return fail(QStringLiteral("the window never became active"));
    } else if (!QTest::qWaitForWindowExposed(form_.get())) {
        return fail(QStringLiteral("the window was never exposed"));
    }
    return true;
}

void WindowOnPty::stop()
{
    if (form_)
        form_->close();
    form_.reset();
    com1_.reset();
    com2_.reset();
    ports_.reset();
}

Ui::TForm1 &WindowOnPty::ui()
{
    return *form_->ui;
}

bool WindowOnPty::connectPort()
{
    QTest::mouseClick(ui().btCOMon, Qt::LeftButton);
    return form_->CPDrv->IsOpen();
}

void WindowOnPty::disconnectPort()
{
    QTest::mouseClick(ui().btCOMoff, Qt::LeftButton);
}

QString WindowOnPty::logText()
{
    return codec::decode(ui().mmCOMin->text());
}
