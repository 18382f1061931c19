#include "connstatus.h"

#include "cp1251.h"

namespace {

QByteArray fromUtf8(const char *text)
{
    // Our own fixed texts are always in the code page.
    return cp1251::encode(QString::fromUtf8(text)).value_or(QByteArray());
}

} // namespace

QByteArray connectionStatus(const TCommPortDriver &port, StatusAfter after)
{
    if (!port.IsOpen())
        return fromUtf8("Нет соединения");
    QByteArray text = fromUtf8("Соединение с портом ") + '"' + port.PortName() + '"';
    if (after == StatusAfter::Connect)
        text += ' ';
    return text;
}
