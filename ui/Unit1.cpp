#include "Unit1.h"
#include "ui_Unit1.h"

#include "CPDrv.h"

#include <QCloseEvent>
#include <QTimer>

TForm1::TForm1(QWidget *parent)
    : QWidget(parent), ui(new Ui::TForm1), CPDrv(new TCommPortDriver(this)),
      trTx(new QTimer(this)), trRx(new QTimer(this))
{
    ui->setupUi(this);
    CPDrv->setPort(pnCustom);
    CPDrv->setPortName("\\\\.\\COM1");
    for (QTimer *t : {trTx, trRx}) {
        t->setSingleShot(true);
        t->setInterval(200);
    }
}

TForm1::~TForm1() { delete ui; }

void TForm1::showMessage(const QString &caption, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}

void TForm1::FormClose()
{
    if (CPDrv->IsOpen())
        CPDrv->ClosePort();
}
