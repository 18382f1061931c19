#include "CPDrv.h"

#include <QTimer>

bool IoctlModemLines::setLine(int, Line, bool) { return false; }

TCommPortDriver::TCommPortDriver(QObject *parent) : QObject(parent) {}
TCommPortDriver::~TCommPortDriver() { ClosePort(); }
int TCommPortDriver::BaudRateValue() const { return 0; }
bool TCommPortDriver::OpenPort()
{
    lastError_ = QStringLiteral("not implemented");
    return false;
}
void TCommPortDriver::ClosePort() {}
bool TCommPortDriver::WriteByte(unsigned char) { return false; }
void TCommPortDriver::SetDtrLine(bool) {}
void TCommPortDriver::SetRtsLine(bool) {}
void TCommPortDriver::setModemLines(ModemLines *lines) { lines_ = lines ? lines : &realLines_; }
void TCommPortDriver::poll() {}
