// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Unit1.h"
#include "ui_Unit1.h"

#include "codec/cp1251.h"
#include "console/accessible/formnames.h"
#include "console/accessible/notification.h"
#include "console/accessible/replykeys.h"
#include "console/accessible/replyspeech.h"
#include "console/choicegroup.h"
#include "console/inputhold.h"
#include "console/linesender.h"
#include "console/receiver.h"
#include "console/sendfield/field.h"
#include "serial/CPDrv.h"
#include "serial/names/comdevice.h"
#include "serial/view/connstatus.h"
#include "serial/view/linecontrol.h"
#include "serial/view/settingsmap.h"
#include "ui/comlist.h"
#include "ui/messages.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

// The layout is measured in pixels, so the fonts are sized in pixels too: a point size would
// grow with the screen's DPI setting while the controls stay put, and captions would be cut
// off. DejaVu Sans at 10 px is as tall as the classic 8-point dialog face and narrow enough for
// every caption and list item; 12 px bold matches its 10-point header.
constexpr int formFontPixels = 10;
constexpr int headerFontPixels = 12;

QFont formFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                   QStringLiteral("Arial")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(formFontPixels);
    return f;
}

QIcon appIcon()
{
    // The PNGs stand in where Qt has no SVG icon engine installed.
    QIcon icon(QStringLiteral(":/icons/comterm.svg"));
    for (int size : {16, 32, 64, 128})
        icon.addFile(QStringLiteral(":/icons/comterm-%1.png").arg(size), QSize(size, size));
    return icon;
}

void setUpFonts(QWidget *form, Ui::TForm1 &ui)
{
    form->setFont(formFont());
    for (QLabel *header : {ui.lbTitle, ui.lbMaker}) {
        QFont f = header->font();
        f.setPixelSize(headerFontPixels);
        header->setFont(f);
    }
}

// What the form's own controls are called for screen readers beyond their captions.
void nameFormParts(Ui::TForm1 &ui)
{
    // Each mode group is one choice for the keyboard, and its buttons tell which group they are
    // of: both groups have a «HEX».
    console::makeChoiceGroup({ui.rbCOMinHex, ui.rbCOMinSym}, ui.gbInView->title().trimmed());
    console::makeChoiceGroup({ui.rbOutHex, ui.rbOutSym}, ui.gbOutView->title().trimmed());
    // The status is heard as it changes, with the reason a connect failed (its tooltip).
    console::installNotificationAccessibility(ui.lbCOM);
    // The report box would be announced by its group's title, and the lamps, which no label
    // names as its buddy, by nothing.
    ui.mmTek->setAccessibleName(QStringLiteral("Текущее состояние порта"));
    // Reports of COM1 and COM13 must not look alike: every line is shown whole, and a caret at
    // its end too (a click there puts it there), so the box never scrolls sideways.
    qsizetype longestReportLine = 0;
    for (const QByteArray &line : serial::possibleReportLines())
        longestReportLine = std::max(longestReportLine, line.size());
    ui.mmTek->setFittedColumns(longestReportLine + 1);
    ui.spCOMTxled->setAccessibleName(ui.lbCOMs->text().trimmed());
    ui.spCOMRxled->setAccessibleName(ui.lbCOMr->text().trimmed());
    // Two buttons read "Очистить"; only the description tells a screen reader's user which is
    // which.
    ui.btCOMinClr->setAccessibleDescription(QStringLiteral("Очищает протокол обмена"));
    ui.btTekClr->setAccessibleDescription(QStringLiteral("Очищает текущее состояние порта"));
}

// The DTR/RTS selectors' and the flow items' hints, and a typed text that never selects a line
// item.
void setUpModemSelectors(Ui::TForm1 &ui)
{
    for (const auto &[cb, line] : {std::pair{ui.cbDTRd, serial::ModemLine::Dtr},
                                   std::pair{ui.cbRTSd, serial::ModemLine::Rts}})
        for (int i = 0; i < cb->count(); ++i) {
            const QString hint = serial::lineItemToolTip(line, i);
            cb->setItemData(i, hint, Qt::ToolTipRole);
            cb->setItemData(i, hint, Qt::AccessibleDescriptionRole); // what screen readers read
        }
    // The flow items set RTS at the connect, which some boards' reset circuits follow.
    for (int i = 0; i < ui.cbCONTROL->count(); ++i) {
        const QString hint = serial::flowItemToolTip(i);
        ui.cbCONTROL->setItemData(i, hint, Qt::ToolTipRole);
        ui.cbCONTROL->setItemData(i, hint, Qt::AccessibleDescriptionRole);
    }
    // Only a pick selects a line item (see btDTRClick): without completion, and without Qt
    // matching the typed text against the items when editing ends, typed text never turns into
    // a selection.
    for (QComboBox *cb : {ui.cbDTRd, ui.cbRTSd}) {
        cb->setCompleter(nullptr);
        QObject::disconnect(cb->lineEdit(), &QLineEdit::editingFinished, cb, nullptr);
        // The typed text is never read, but an edit field still takes only the code page.
        cb->lineEdit()->setValidator(new console::CodePageValidator(cb->lineEdit()));
    }
}

} // namespace

// Q_INIT_RESOURCE must be called outside any namespace; the form lives in a static library,
// whose resource object the linker would otherwise leave out.
static void initFormResources()
{
    Q_INIT_RESOURCE(comterm);
}

TForm1::TForm1(QWidget *parent)
    : QWidget(parent), ui(new Ui::TForm1), CPDrv(new TCommPortDriver(this)), trTx(new QTimer(this)),
      trRx(new QTimer(this))
{
    static const bool resourcesReady = (initFormResources(), true);
    Q_UNUSED(resourcesReady);

    ui->setupUi(this);
    move(50, 59);
    setWindowIcon(appIcon());

    // The form's background is the button face, as the controls on it.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);

    setUpFonts(this, *ui);
    console::nameForScreenReaders(this);
    nameFormParts(*ui);
    // A loss and a failed send stop what the reader is saying.
    console::installSpeechInterrupt(this);
    commandSpeech_ = std::make_unique<console::Announcer>(this);
    receiver_ = std::make_unique<console::Receiver>(console::ReceiveControls{
        ui->mmCOMin, ui->rbCOMinSym, ui->cbInSymHex, ui->cbInHexSym, ui->cbCountOn, ui->lbCount});

    CPDrv->setPort(pnCustom);
    CPDrv->setPortName(serial::portNameForIndex(0));
    for (QTimer *t : {trTx, trRx}) {
        t->setSingleShot(true);
        t->setInterval(200);
    }
    hold_ = std::make_unique<console::CommandHold>(this, *CPDrv);
    sender_ = std::make_unique<console::LineSender>(
        *hold_, *CPDrv,
        console::SendCallbacks{[this] { showNotConnected(this); }, [this] { FlashTxLamp(); },
                               [this] {
                                   // Its box is heard before the replies being said.
                                   receiver_->speech().giveWay();
                                   console::interruptSpeech(this);
                                   ShowSendFailure(this);
                               },
                               // The loss box comes once the port stays away.
                               [this] { receiver_->speech().giveWay(); }});
    portWait_ = new console::PortWait(
        *CPDrv, [this] { return tryReconnect(); }, this);

    bindEvents();
    console::bindReplyKeys(this, receiver_->speech(), *commandSpeech_);
    watchComList(ui->cbCOM);
    setUpModemSelectors(*ui);
}

void TForm1::showStatus(const QByteArray &status)
{
    // A connect's result follows the operator's key, which stopped the reader's speech; what
    // waits of the device's is dropped for it.
    receiver_->speech().giveWay();
    ui->lbCOM->setText(codec::decode(status));
    console::announceLabel(ui->lbCOM, serial::spokenStatus(*CPDrv, status));
}

void TForm1::confirm(const QString &text)
{
    commandSpeech_->say(text);
}

void TForm1::bindEvents()
{
    connect(ui->btCOMon, &QPushButton::clicked, this, &TForm1::btCOMonClick);
    // A press through the accessibility bus clicks 100 ms after it: one made during a command
    // is refused even should its click come after the command.
    connect(ui->btCOMon, &QPushButton::pressed, this,
            [this] { connectPressedWhileBusy_ = hold_->busy(); });
    connect(ui->btCOMoff, &QPushButton::clicked, this, &TForm1::btCOMoffClick);
    connect(ui->btTek, &QPushButton::clicked, this, &TForm1::btTekClick);
    connect(ui->btTekClr, &QPushButton::clicked, this, &TForm1::btTekClrClick);
    ui->edCOMout->installEventFilter(this);
    connect(ui->btWrite, &QPushButton::clicked, this, &TForm1::btWriteClick);
    connect(ui->btOutCOM, &QPushButton::clicked, this, &TForm1::btOutCOMClick);
    // The data pointer is valid only during the emission, so the call must be direct.
    connect(CPDrv, &TCommPortDriver::OnReceiveData, this, &TForm1::CPDrvReceiveData,
            Qt::DirectConnection);
    connect(CPDrv, &TCommPortDriver::OnDeviceLost, this, &TForm1::CPDrvDeviceLost);
    connect(portWait_, &console::PortWait::reconnected, this, &TForm1::PortWaitReconnected);
    connect(portWait_, &console::PortWait::tryFailed, this, &TForm1::PortWaitTryFailed);
    connect(portWait_, &console::PortWait::staysAway, this, &TForm1::PortWaitStaysAway);
    connect(ui->btCOMinClr, &QPushButton::clicked, this, &TForm1::btCOMinClrClick);
    connect(ui->btCountClr, &QPushButton::clicked, this, &TForm1::btCountClrClick);
    connect(trTx, &QTimer::timeout, this, &TForm1::trTxTimer);
    connect(trRx, &QTimer::timeout, this, &TForm1::trRxTimer);
    // A change of the selectors is a new item picked or the text typed into their field.
    connect(ui->cbDTRd, &QComboBox::currentIndexChanged, this, &TForm1::cbDTRdChange);
    connect(ui->cbDTRd, &QComboBox::editTextChanged, this, &TForm1::cbDTRdChange);
    connect(ui->cbRTSd, &QComboBox::currentIndexChanged, this, &TForm1::cbRTSdChange);
    connect(ui->cbRTSd, &QComboBox::editTextChanged, this, &TForm1::cbRTSdChange);
    connect(ui->btDTR, &QPushButton::clicked, this, &TForm1::btDTRClick);
    connect(ui->btRTS, &QPushButton::clicked, this, &TForm1::btRTSClick);
}

TForm1::~TForm1()
{
    delete ui;
    ui = nullptr;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Closing the port under a waiting send or connect would pull it from under them; the
    // request is kept and carried out when they end.
    if (hold_->keepCloseRequest()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The bottom panel is the one thing that follows the window's size.
    ui->plCOM->setGeometry(0, height() - ui->plCOM->height(), width(), ui->plCOM->height());
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (ui && watched == ui->edCOMout && event->type() == QEvent::KeyPress &&
        edCOMoutKeyPress(static_cast<QKeyEvent *>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void TForm1::FormClose()
{
    portWait_->stop();
    if (CPDrv->IsOpen())
        CPDrv->ClosePort();
}

void TForm1::btTekClrClick()
{
    ui->mmTek->clear();
}

void TForm1::btCOMinClrClick()
{
    ui->mmCOMin->clear();
}
