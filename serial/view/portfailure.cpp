// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/portfailure.h"

#include "codec/cp1251.h"
#include "serial/names/portlock.h"
#include "serial/remote/url.h"
#include "serial/view/ordinaltext.h"
#include "serial/view/permissiontext.h"

#include <QCoreApplication>

#include <QStringList>
#include <algorithm>

namespace serial {

namespace {

QString dataBitsText(TDataBits bits)
{
    return QStringLiteral("%1 бит данных").arg(int(bits) + 5);
}

QString parityText(TParity parity)
{
    static const char *const texts[] = {"без контроля чётности", "контроль на нечётность",
                                        "контроль на чётность", "контрольный бит «1» (Mark)",
                                        "контрольный бит «0» (Space)"};
    return QString::fromUtf8(ordinalText(texts, parity, "контроль чётности"));
}

// The two pairs of data and stop bits no UART makes, which the component refuses itself.
bool impossiblePair(const PortSettings &s)
{
    return (s.stopBits == sb1HALFBITS && s.dataBits != db5BITS) ||
           (s.stopBits == sb2BITS && s.dataBits == db5BITS);
}

QString stopBitsText(const PortSettings &s)
{
    // The two pairs no UART makes: name the data bits too, or the choice looks fine on its own.
    if (s.stopBits == sb1HALFBITS && s.dataBits != db5BITS)
        return QStringLiteral("1,5 стоповых бита при %1 битах данных (возможны только при 5)")
            .arg(int(s.dataBits) + 5);
    if (s.stopBits == sb2BITS && s.dataBits == db5BITS)
        return QStringLiteral("2 стоповых бита при 5 битах данных (нужно от 6 до 8)");
    static const char *const texts[] = {"1 стоповый бит", "1,5 стоповых бита", "2 стоповых бита"};
    return QString::fromUtf8(ordinalText(texts, s.stopBits, "число стоповых бит"));
}

QString settingText(PortSetting setting, const PortSettings &s)
{
    switch (setting) {
    case PortSetting::Rate:
        return s.rate > 0 ? QStringLiteral("скорость %1 бод").arg(s.rate)
                          : QStringLiteral("скорость не задана");
    case PortSetting::DataBits:
        return dataBitsText(s.dataBits);
    case PortSetting::Parity:
        return parityText(s.parity);
    case PortSetting::StopBits:
        return stopBitsText(s);
    case PortSetting::HwFlow:
        return s.hwFlow == hfRTSCTS ? QStringLiteral("аппаратное управление потоком RTS/CTS")
                                    : QStringLiteral("без аппаратного управления потоком");
    case PortSetting::SwFlow:
        return s.swFlow == sfXONXOFF ? QStringLiteral("программное управление потоком Xon/Xoff")
                                     : QStringLiteral("без программного управления потоком");
    }
    return {};
}

// path as a shell takes it, quoted only when it must be.
QString shellWord(const QString &path)
{
    const bool plain = !path.isEmpty() && std::all_of(path.begin(), path.end(), [](QChar c) {
        return (c.unicode() < 128 && c.isLetterOrNumber()) || QStringView(u"/._-+,:@").contains(c);
    });
    if (plain)
        return path;
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString staleLockText(const StaleLock &stale)
{
    const QString owner = stale.ownerName.isEmpty()
                              ? QStringLiteral("с номером %1").arg(stale.owner)
                              : stale.ownerName;
    const QString why =
        stale.pid ? QStringLiteral("процесса %1, который его создал, уже нет").arg(stale.pid)
                  : QStringLiteral("он пуст и давно не менялся");
    return QStringLiteral("Порт заперт устаревшим файлом блокировки пользователя %1: %2, а удалить "
                          "чужой файл эта программа не может. Удалите его (sudo rm %3) и "
                          "соединитесь снова.")
        .arg(owner, why, shellWord(stale.path));
}

QString reasonText(const PortFailure &f)
{
    switch (f.kind) {
    case PortError::None:
        return {};
    case PortError::BadName:
        if (looksLikeUrl(f.device))
            if (const QString wrong = remoteUrlMistake(f.device); !wrong.isEmpty())
                return wrong;
        return QStringLiteral("Это не имя COM-порта и не путь к устройству.");
    case PortError::NotFound:
        return QStringLiteral("Устройства нет: подключите адаптер или проверьте, куда ведёт "
                              "ссылка в папке портов.");
    case PortError::PermissionDenied:
        return accessReason(f.access);
    case PortError::Busy:
        if (looksLikeUrl(f.device))
            return QStringLiteral("Сервер ответил, что порт занят другим клиентом. Дождитесь, "
                                  "пока он отключится, и соединитесь снова.");
        if (!f.holders.isEmpty())
            return QStringLiteral("Порт занят другой программой (процесс %1): закройте её и "
                                  "соединитесь снова.")
                .arg(f.holders.join(QStringLiteral(", ")));
        if (!f.staleLock.path.isEmpty())
            return staleLockText(f.staleLock);
        return QStringLiteral("Порт занят другой программой: закройте её и соединитесь снова.");
    case PortError::NotATty:
        return QStringLiteral("Это не последовательный порт: проверьте, куда ведёт ссылка в "
                              "папке портов.");
    case PortError::SettingRefused: {
        QStringList refused;
        for (PortSetting s : f.refused)
            refused << settingText(s, f.asked);
        // Such a pair never reaches a driver or a server: the program refuses it itself.
        if (f.refused == QList<PortSetting>{PortSetting::StopBits} && impossiblePair(f.asked))
            return QStringLiteral("Такого сочетания не делает ни один порт, и программа его не "
                                  "применяет: %1. Выберите другие настройки.")
                .arg(refused.constFirst());
        if (looksLikeUrl(f.device) && !refused.isEmpty())
            return QStringLiteral("Сервер не принял: %1. Выберите другие настройки.")
                .arg(refused.join(QStringLiteral(", ")));
        if (refused.isEmpty())
            return QStringLiteral("Драйвер не принял настройки порта: выберите другие.");
        return QStringLiteral("Драйвер не принял: %1. Выберите другие настройки.")
            .arg(refused.join(QStringLiteral(", ")));
    }
    case PortError::IoError:
        return QStringLiteral("Системная ошибка: %1.").arg(f.detail);
    case PortError::DeviceLost:
        if (looksLikeUrl(f.device))
            return QStringLiteral("Соединение с сервером прервано: сервер остановлен, соединение "
                                  "сброшено или сеть недоступна. Проверьте, что машина включена и "
                                  "доступна по сети, что сервер порта (ser2net) на ней работает и "
                                  "что SSH-туннель, если он есть, не закрыт: программа соединится "
                                  "сама, как только сервер ответит.");
        return QStringLiteral("Устройство отключено или перестало отвечать: подключите его, и "
                              "программа соединится сама.");
    case PortError::HostNotFound:
        return QStringLiteral("Имя машины не найдено: проверьте имя в ссылке папки портов и сеть.");
    case PortError::ConnectionRefused:
        return QStringLiteral("Машина отказала в соединении: на этом сетевом порту никто не ждёт "
                              "(запущен ли ser2net, верен ли номер порта?).");
    case PortError::NoAnswer:
        return QStringLiteral("Машина не ответила вовремя: проверьте, включена ли она, доступна "
                              "ли по сети и запущен ли на ней сервер порта.");
    case PortError::NoComPortOption:
        return QStringLiteral("Сервер не поддерживает управление портом (RFC 2217): включите его "
                              "у сервера (telnet(rfc2217) в ser2net) или используйте tcp://.");
    case PortError::Cancelled:
        return QStringLiteral("Связь не установлена; чтобы попробовать снова, нажмите "
                              "«Соединить».");
    case PortError::ClosedAtOnce:
        return QStringLiteral("Сервер сразу закрыл соединение, ничего не сказав: порт может быть "
                              "занят другим клиентом, или за туннелем (SSH) сервер не запущен. "
                              "Проверьте это и соединитесь снова.");
    case PortError::ConnectionBroken:
        return QStringLiteral("Соединение оборвалось, пока порт настраивался: сервер закрыл или "
                              "сбросил его. Проверьте сервер и соединитесь снова.");
    }
    return {};
}

} // namespace

PortFailure portFailure(const TCommPortDriver &port, QTime when)
{
    PortFailure f;
    f.kind = port.lastErrorKind();
    f.portName = port.PortName();
    f.device = port.devicePath();
    f.detail = port.lastErrorDetail();
    f.refused = port.refusedSettings();
    for (const qint64 pid : port.busyHolders())
        f.holders << (pid == QCoreApplication::applicationPid()
                          ? QStringLiteral("%1, эта же программа").arg(pid)
                          : describeProcess(pid));
    f.asked = {port.BaudRateValue(), port.DataBits(), port.Parity(),
               port.StopBits(),      port.HwFlow(),   port.SwFlow()};
    f.when = when;
    if (f.kind == PortError::PermissionDenied)
        f.access = accessFacts(f.device);
    // Busy with nobody named may be a stale lock that is not ours to remove.
    if (f.kind == PortError::Busy && f.holders.isEmpty() && !f.device.isEmpty() &&
        !looksLikeUrl(f.device))
        f.staleLock = staleLockFile(f.device);
    return f;
}

QString portFailureText(const PortFailure &f)
{
    if (f.kind == PortError::None)
        return {};
    QString port = QStringLiteral("\"%1\"").arg(codec::decode(f.portName));
    if (!f.device.isEmpty() && f.device != codec::decode(f.portName))
        port += QStringLiteral(" (%1)").arg(f.device);
    QString head;
    if (f.kind == PortError::DeviceLost)
        head = QStringLiteral("Связь с портом %1 потеряна в %2.")
                   .arg(port, f.when.toString(QStringLiteral("HH:mm:ss")));
    else if (f.kind == PortError::Cancelled)
        head = QStringLiteral("Соединение с портом %1 прервано клавишей Esc.").arg(port);
    else
        head = QStringLiteral("Не удалось соединиться с портом %1.").arg(port);
    return head + QLatin1Char('\n') + reasonText(f);
}

QByteArray portFailureLogLine(const PortFailure &f)
{
    if (f.kind == PortError::None)
        return {};
    // A line of its own even should the detail hold a line break.
    QString detail = f.detail;
    detail.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "comterm: " + f.portName + ": " + detail.toLocal8Bit() + '\n';
}

} // namespace serial
