// Send, receive and activity-lamp handlers.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "CPDrv.h"

#include <QKeyEvent>

QByteArray RxData;
qint64 RxTotal = 0;

bool TForm1::edCOMoutKeyPress(QKeyEvent *) { return false; }
void TForm1::btWriteClick() {}
void TForm1::btOutCOMClick() {}
void TForm1::SendByteChecked(unsigned char) {}
void TForm1::ShowSendFailure() {}
void TForm1::CPDrvReceiveData(QObject *, const char *, int) {}
void TForm1::ShowReceived() {}
void TForm1::btCountClrClick() {}
void TForm1::trTxTimer() {}
void TForm1::trRxTimer() {}
void TForm1::FlashTxLamp() {}
void TForm1::FlashRxLamp() {}
