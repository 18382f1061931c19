// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/portfailure.h"

#include "codec/cp1251.h"
#include "serial/remote/url.h"
#include "serial/tty/lockfile.h"
#include "serial/view/adaptertext.h"
#include "serial/view/ordinaltext.h"
#include "serial/view/permissiontext.h"
#include "serial/view/remoteport.h"

#include <QCoreApplication>

#include <QStringList>
#include <algorithm>

namespace serial {

namespace {

QString dataBitsText(TDataBits bits)
{
    return QStringLiteral("%1 бит данных").arg(dataBitsCount(bits));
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
    return !stopBitsFit(s.stopBits, s.dataBits);
}

QString stopBitsText(const PortSettings &s)
{
    // The two pairs no UART makes: name the data bits too, or the choice looks fine on its own.
    if (!stopBitsFit(s.stopBits, s.dataBits))
        return s.stopBits == sb1HALFBITS
                   ? QStringLiteral("1,5 стоповых бита при %1 битах данных (возможны только при 5)")
                         .arg(dataBitsCount(s.dataBits))
                   : QStringLiteral("2 стоповых бита при 5 битах данных (нужно от 6 до 8)");
    static const char *const texts[] = {"1 стоповый бит", "1,5 стоповых бита", "2 стоповых бита"};
    return QString::fromUtf8(ordinalText(texts, s.stopBits, "число стоповых бит"));
}

QString settingText(SettingField setting, const PortSettings &s)
{
    switch (setting) {
    case SettingField::Rate:
        return s.rate > 0 ? QStringLiteral("скорость %1 бод").arg(s.rate)
                          : QStringLiteral("скорость не задана");
    case SettingField::DataBits:
        return dataBitsText(s.dataBits);
    case SettingField::Parity:
        return parityText(s.parity);
    case SettingField::StopBits:
        return stopBitsText(s);
    case SettingField::HwFlow:
        return s.hwFlow == hfRTSCTS ? QStringLiteral("аппаратное управление потоком RTS/CTS")
                                    : QStringLiteral("без аппаратного управления потоком");
    case SettingField::SwFlow:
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
    QString why = stale.pid
                      ? QStringLiteral("процесса %1, который его создал, уже нет").arg(stale.pid)
                      : QStringLiteral("он пуст и давно не менялся");
    const QString now = stale.reusedBy.isEmpty() ? QString() : QLatin1Char(' ') + stale.reusedBy;
    if (stale.reuse == StaleLock::Reuse::KernelThread)
        why = QStringLiteral("номер процесса %1 в нём теперь у потока ядра%2, который файлов "
                             "блокировки не пишет")
                  .arg(stale.pid)
                  .arg(now);
    else if (stale.reuse == StaleLock::Reuse::StartedLater)
        why = QStringLiteral("номер процесса %1 в нём теперь у процесса%2, запущенного после "
                             "того, как файл был записан")
                  .arg(stale.pid)
                  .arg(now);
    return QStringLiteral("Порт заперт устаревшим файлом блокировки пользователя %1: %2, а удалить "
                          "чужой файл эта программа не может. Удалите его (sudo rm %3) и "
                          "соединитесь снова.")
        .arg(owner, why, shellWord(stale.path));
}

// Whose certificate it was: its holder and fingerprint.
QString peerText(const TlsPeer &peer)
{
    return QStringLiteral("%1, отпечаток SHA-256 %2").arg(peer.subject, peer.fingerprint);
}

// Whether device names a port behind a Unix-domain socket.
bool isSocket(const QString &device)
{
    RemoteUrl url;
    return portKind(device) == PortKind::Remote && parseRemoteUrl(device, &url) && url.isUnix();
}

// What a server that keeps our own vanished connection needs: ser2net's two options.
QString olderConnectionText()
{
    return QStringLiteral("Если этот клиент — ваше же прежнее соединение (компьютер засыпал, "
                          "кабель или сеть обрывались), ser2net держит его, пока проверка связи "
                          "(keep-alive) не сочтёт его потерянным, и до тех пор отказывает новым. "
                          "Дождитесь этого или задайте в соединении ser2net «kickolduser: true» "
                          "(новое соединение вытесняет прежнее) или «max-connections: 2» "
                          "(допускает второе).");
}

QString socketAccessText(const AccessFacts &a)
{
    QString facts;
    if (a.known)
        facts = QStringLiteral(" Сокет принадлежит пользователю %1 и группе %2, права %3.")
                    .arg(a.ownerName.isEmpty() ? QString::number(a.owner) : a.ownerName,
                         a.groupName.isEmpty() ? QString::number(a.group) : a.groupName,
                         QString::number(a.mode & 07777, 8));
    return QStringLiteral("Нет права соединиться с сокетом: нужна запись в сам сокет и доступ к "
                          "папкам на пути к нему.%1 Войдите в группу сокета или запустите сервер "
                          "так, чтобы сокет был доступен вам.")
        .arg(facts);
}

QString reasonText(const PortFailure &f)
{
    const bool socket = isSocket(f.device);
    switch (f.kind) {
    case PortError::None:
        return {};
    case PortError::BadName:
        if (portKind(f.device) == PortKind::Remote)
            if (const QString wrong = remoteUrlMistake(f.device); !wrong.isEmpty())
                return wrong;
        return QStringLiteral("Это не имя COM-порта и не путь к устройству.");
    case PortError::NotFound:
        if (socket)
            return QStringLiteral("Сокета нет: сервер (QEMU, ser2net, socat) не запущен или "
                                  "создаёт сокет по другому пути. Запустите его или исправьте "
                                  "путь в ссылке папки портов.");
        return QStringLiteral("Устройства нет: подключите адаптер или проверьте, куда ведёт "
                              "ссылка в папке портов.");
    case PortError::PermissionDenied:
        if (socket)
            return socketAccessText(f.access);
        return accessReason(f.access);
    case PortError::Busy:
        if (portKind(f.device) == PortKind::Remote)
            return QStringLiteral("Сервер ответил, что порт занят другим клиентом. Дождитесь, "
                                  "пока он отключится, и соединитесь снова. ") +
                   olderConnectionText();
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
        for (SettingField s : f.refused)
            refused << settingText(s, f.asked);
        // Such a pair never reaches a driver or a server: the program refuses it itself.
        if (f.refused == QList<SettingField>{SettingField::StopBits} && impossiblePair(f.asked))
            return QStringLiteral("Такого сочетания не делает ни один порт, и программа его не "
                                  "применяет: %1. Выберите другие настройки.")
                .arg(refused.constFirst());
        if (portKind(f.device) == PortKind::Remote && !refused.isEmpty())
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
        if (socket)
            return QStringLiteral("Соединение с сервером за сокетом прервано: сервер (QEMU, "
                                  "ser2net, socat) завершился или закрыл соединение. Запустите "
                                  "его снова и нажмите «Соединить».");
        if (portKind(f.device) == PortKind::Remote)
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
        if (socket)
            return QStringLiteral("Сокет есть, но его никто не слушает: сервер, создавший его, "
                                  "завершился. Запустите сервер снова и соединитесь.");
        return QStringLiteral("Машина отказала в соединении: на этом сетевом порту никто не ждёт "
                              "(запущен ли ser2net, верен ли номер порта?).");
    case PortError::NoAnswer:
        return QStringLiteral("Машина не ответила вовремя: проверьте, включена ли она, доступна "
                              "ли по сети и запущен ли на ней сервер порта.");
    case PortError::NoComPortOption:
        return QStringLiteral("Сервер не поддерживает управление портом (RFC 2217): включите его "
                              "у сервера (telnet(rfc2217) в ser2net) или укажите в ссылке %1 — "
                              "тогда скорость и формат задаются на сервере.")
            .arg(socket ? QStringLiteral("telnet+unix:ПУТЬ") : QStringLiteral("telnet://ИМЯ:ПОРТ"));
    case PortError::NotTelnet:
        return QStringLiteral("Сервер — не Telnet, а простой порт: первые байты от него — данные "
                              "устройства, и программа ничего ему не отправила. Укажите в ссылке "
                              "%1 — тогда скорость и формат задаются на сервере.")
            .arg(socket ? QStringLiteral("unix:ПУТЬ") : QStringLiteral("tcp://ИМЯ:ПОРТ"));
    case PortError::NotASocket:
        return QStringLiteral("По этому пути не сокет, а файл, папка или сокет другого типа: "
                              "проверьте путь в ссылке папки портов (QEMU, ser2net и socat "
                              "создают сокет сами, когда запускаются).");
    case PortError::Cancelled:
        return QStringLiteral("Связь не установлена; чтобы попробовать снова, нажмите "
                              "«Соединить».");
    case PortError::ClosedAtOnce:
        return QStringLiteral("Сервер сразу закрыл соединение, ничего не сказав: порт может быть "
                              "занят другим клиентом, или за туннелем (SSH) сервер не запущен. "
                              "Проверьте это и соединитесь снова. ") +
               olderConnectionText();
    case PortError::ConnectionBroken:
        return QStringLiteral("Соединение оборвалось, пока порт настраивался: сервер закрыл или "
                              "сбросил его. Проверьте сервер и соединитесь снова.");
    case PortError::NotTls:
        return QStringLiteral("Сервер не отвечает по TLS: похоже, это обычный сервер Telnet или "
                              "TCP без шифрования. Включите у него TLS (ssl в ser2net) или, если "
                              "сеть доверенная, уберите «+tls» из ссылки.");
    case PortError::TlsFailed:
        return QStringLiteral("Зашифрованное соединение (TLS) не установлено: %1.").arg(f.detail);
    case PortError::TlsFileRefused:
        return QStringLiteral("Файл, названный в ссылке (?ca=, ?cert=, ?key=), не годится: %1.")
            .arg(f.detail);
    case PortError::CertExpired:
        return QStringLiteral("Срок действия сертификата сервера истёк (%1). Обновите сертификат "
                              "на сервере.")
            .arg(peerText(f.peer));
    case PortError::CertNotYetValid:
        return QStringLiteral("Сертификат сервера ещё не действует (%1): проверьте часы этой "
                              "машины и сервера.")
            .arg(peerText(f.peer));
    case PortError::CertWrongName:
        return QStringLiteral("Сертификат сервера выдан на другое имя (%1): проверьте имя машины "
                              "в ссылке или выпустите сертификат на это имя.")
            .arg(peerText(f.peer));
    case PortError::CertUnknownAuthority:
        return QStringLiteral("Сертификат сервера (%1) выдан неизвестным удостоверяющим центром. "
                              "Его отпечаток SHA-256: %2. Сверьте его с сервером другим путём "
                              "(openssl x509 -fingerprint -sha256 на сервере) и допишите к ссылке "
                              "#sha256=%2 или укажите файл центра: ?ca=ФАЙЛ.")
            .arg(f.peer.subject, f.peer.fingerprint);
    case PortError::CertPinMismatch:
        return QStringLiteral("Сертификат сервера не совпадает с отпечатком в ссылке: сертификат "
                              "на сервере сменился, или кто-то вклинился в соединение. Получен "
                              "отпечаток %1. Не соединяйтесь, пока не выясните причину.")
            .arg(f.peer.fingerprint);
    }
    return {};
}

// What the system's records tell of a local device that could not be had.
void findSystemCauses(PortFailure &f, const QList<qint64> &holders)
{
    if (f.kind == PortError::NotFound || f.kind == PortError::DeviceLost) {
        if (MissingTty missing; missingTtyOf(f.device, &missing)) {
            f.systemCauses << missingTtyText(missing);
            f.causeKnown = true;
        } else if (f.kind == PortError::NotFound) {
            // Which adapter the name stood for is not known: those without a tty are facts
            // the operator can match.
            for (const MissingTty &m : missingTtys())
                f.systemCauses << missingTtyText(m);
        }
    } else if (f.kind == PortError::Busy) {
        const TtyFacts facts = ttyFacts(f.device);
        // A refused connect is worth a fresh look: ModemManager may have started just now.
        const qint64 modemManager = modemManagerPid(true);
        if (const QString text = modemManagerText(facts, modemManager); !text.isEmpty())
            f.systemCauses << text;
        else if (modemManager > 0 && holders.contains(modemManager) && facts.modemManagerOff)
            f.systemCauses << QStringLiteral("ModemManager держит порт, хотя udev пометил "
                                             "адаптер ID_MM_DEVICE_IGNORE: перезапустите его "
                                             "(sudo systemctl restart ModemManager).");
    }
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
    f.peer = port.tlsPeer();
    if (f.kind == PortError::PermissionDenied) {
        RemoteUrl url;
        const bool socket = portKind(f.device) == PortKind::Remote &&
                            parseRemoteUrl(f.device, &url) && url.isUnix();
        f.access = accessFacts(socket ? url.socketPath : f.device);
    }
    if (!f.device.isEmpty() && portKind(f.device) != PortKind::Remote)
        findSystemCauses(f, port.busyHolders());
    // Busy with nobody named may be a stale lock that is not ours to remove.
    if (f.kind == PortError::Busy && f.holders.isEmpty() && !f.device.isEmpty() &&
        portKind(f.device) != PortKind::Remote)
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
    // A cause of this very device says more than the general reason for a missing one.
    if (f.kind == PortError::NotFound && f.causeKnown)
        return head + QLatin1Char('\n') + f.systemCauses.join(QLatin1Char('\n'));
    QString text = head + QLatin1Char('\n') + reasonText(f);
    if (!f.systemCauses.isEmpty())
        text += QLatin1Char('\n') + f.systemCauses.join(QLatin1Char('\n'));
    return text;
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
