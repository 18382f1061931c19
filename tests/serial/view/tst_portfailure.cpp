// SPDX-License-Identifier: GPL-3.0-or-later
// The status label's tooltip after a failed connect or a lost device: which port and device,
// and the reason in words an operator can act on, for every kind of failure.
#include "serial/view/portfailure.h"

#include <QTest>

using serial::PortError;
using serial::PortFailure;
using serial::portFailureLogLine;
using serial::portFailureText;
using serial::PortSetting;
using serial::PortSettings;

Q_DECLARE_METATYPE(PortFailure)

namespace {

PortFailure failure(PortError kind, QList<PortSetting> refused = {}, PortSettings asked = {})
{
    PortFailure f;
    f.kind = kind;
    f.portName = "\\\\.\\COM3";
    f.device = QStringLiteral("/dev/ttyUSB0");
    f.detail = QStringLiteral("cannot open /dev/ttyUSB0: Input/output error");
    f.refused = std::move(refused);
    f.asked = asked;
    f.when = QTime(14, 5, 9);
    return f;
}

const QString failedHead = QStringLiteral("Не удалось соединиться с портом \"\\\\.\\COM3\" "
                                          "(/dev/ttyUSB0).\n");

} // namespace

class TestPortFailure : public QObject
{
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void logLine_data();
    void logLine();
};

void TestPortFailure::text_data()
{
    QTest::addColumn<PortFailure>("failure");
    QTest::addColumn<QString>("expected");

    using enum PortSetting;
    QTest::newRow("none") << failure(PortError::None) << QString();
    QTest::newRow("missing") << failure(PortError::NotFound)
                             << failedHead + "Устройства нет: подключите адаптер или проверьте, "
                                             "куда ведёт ссылка в папке портов.";
    // The reason is told from the device and the user (tst_permission has every case).
    PortFailure denied = failure(PortError::PermissionDenied);
    denied.access.device = QStringLiteral("/dev/ttyUSB0");
    denied.access.known = true;
    denied.access.group = 20;
    denied.access.mode = 020660;
    denied.access.groupName = QStringLiteral("dialout");
    denied.access.euid = denied.access.egid = 1000;
    denied.access.userName = QStringLiteral("ivan");
    QTest::newRow("permission")
        << denied
        << failedHead + "Нет прав на устройство: пользователь ivan не входит в группу dialout, "
                        "которой оно открыто (sudo adduser ivan dialout, затем войдите в систему "
                        "заново).";
    QTest::newRow("busy") << failure(PortError::Busy)
                          << failedHead +
                                 "Порт занят другой программой: закройте её и соединитесь снова.";
    PortFailure held = failure(PortError::Busy);
    held.holders = QStringList{QStringLiteral("4711 (minicom)"), QStringLiteral("4712")};
    QTest::newRow("busy, holders seen")
        << held
        << failedHead + "Порт занят другой программой (процесс 4711 (minicom), 4712): закройте "
                        "её и соединитесь снова.";
    QTest::newRow("not a tty") << failure(PortError::NotATty)
                               << failedHead + "Это не последовательный порт: проверьте, куда "
                                               "ведёт ссылка в папке портов.";
    QTest::newRow("system error") << failure(PortError::IoError)
                                  << failedHead + "Системная ошибка: cannot open /dev/ttyUSB0: "
                                                  "Input/output error.";

    PortSettings s{256000, db8BITS, ptNONE, sb1BITS, hfNONE, sfNONE};
    QTest::newRow("rate") << failure(PortError::SettingRefused, {Rate}, s)
                          << failedHead + "Драйвер не принял: скорость 256000 бод. "
                                          "Выберите другие настройки.";
    s.rate = 0;
    QTest::newRow("no rate") << failure(PortError::SettingRefused, {Rate}, s)
                             << failedHead + "Драйвер не принял: скорость не задана. "
                                             "Выберите другие настройки.";
    // The pairs no UART makes never reach the driver: the program refuses them itself.
    const QString ownRefusal = QStringLiteral("Такого сочетания не делает ни один порт, и "
                                              "программа его не применяет: ");
    s = {9600, db8BITS, ptNONE, sb1HALFBITS, hfNONE, sfNONE};
    QTest::newRow("1.5 stop bits with 8 data bits")
        << failure(PortError::SettingRefused, {StopBits}, s)
        << failedHead + ownRefusal +
               "1,5 стоповых бита при 8 битах данных (возможны только при 5). Выберите другие "
               "настройки.";
    s = {9600, db5BITS, ptNONE, sb2BITS, hfNONE, sfNONE};
    QTest::newRow("2 stop bits with 5 data bits")
        << failure(PortError::SettingRefused, {StopBits}, s)
        << failedHead + ownRefusal +
               "2 стоповых бита при 5 битах данных (нужно от 6 до 8). Выберите другие настройки.";
    // What a real UART can refuse on read-back, several at once, in the order it said them.
    s = {115200, db7BITS, ptMARK, sb2BITS, hfRTSCTS, sfXONXOFF};
    QTest::newRow("several read back otherwise")
        << failure(PortError::SettingRefused, {Rate, DataBits, Parity, StopBits, HwFlow, SwFlow}, s)
        << failedHead + "Драйвер не принял: скорость 115200 бод, 7 бит данных, контрольный бит «1» "
                        "(Mark), 2 стоповых бита, аппаратное управление потоком RTS/CTS, "
                        "программное управление потоком Xon/Xoff. Выберите другие настройки.";
    s = {9600, db8BITS, ptSPACE, sb1BITS, hfNONE, sfNONE};
    QTest::newRow("space parity, flow off")
        << failure(PortError::SettingRefused, {Parity, HwFlow, SwFlow}, s)
        << failedHead + "Драйвер не принял: контрольный бит «0» (Space), без аппаратного "
                        "управления потоком, без программного управления потоком. Выберите другие "
                        "настройки.";
    QTest::newRow("refused without saying which")
        << failure(PortError::SettingRefused)
        << failedHead + "Драйвер не принял настройки порта: выберите другие.";
    QTest::newRow("lost") << failure(PortError::DeviceLost)
                          << "Связь с портом \"\\\\.\\COM3\" (/dev/ttyUSB0) потеряна в 14:05:09.\n"
                             "Устройство отключено или перестало отвечать: подключите его, и "
                             "программа соединится сама.";

    // A port on another machine: the URL stands where the device would.
    const auto remote = [](PortError kind, QList<PortSetting> refused = {}) {
        PortFailure f = failure(kind, std::move(refused));
        f.device = QStringLiteral("rfc2217://lab-pi:7001");
        return f;
    };
    const QString remoteHead = QStringLiteral("Не удалось соединиться с портом \"\\\\.\\COM3\" "
                                              "(rfc2217://lab-pi:7001).\n");
    QTest::newRow("remote busy")
        << remote(PortError::Busy)
        << remoteHead + "Сервер ответил, что порт занят другим клиентом. Дождитесь, пока он "
                        "отключится, и соединитесь снова.";
    QTest::newRow("remote closed at once")
        << remote(PortError::ClosedAtOnce)
        << remoteHead + "Сервер сразу закрыл соединение, ничего не сказав: порт может быть занят "
                        "другим клиентом, или за туннелем (SSH) сервер не запущен. Проверьте это "
                        "и соединитесь снова.";
    QTest::newRow("remote broken during the connect")
        << remote(PortError::ConnectionBroken)
        << remoteHead + "Соединение оборвалось, пока порт настраивался: сервер закрыл или сбросил "
                        "его. Проверьте сервер и соединитесь снова.";
    QTest::newRow("remote silent")
        << remote(PortError::NoAnswer)
        << remoteHead + "Машина не ответила вовремя: проверьте, включена ли она, доступна ли по "
                        "сети и запущен ли на ней сервер порта.";
    PortSettings impossible{9600, db8BITS, ptNONE, sb1HALFBITS, hfNONE, sfNONE};
    PortFailure ownRemote = remote(PortError::SettingRefused, {StopBits});
    ownRemote.asked = impossible;
    QTest::newRow("remote, a pair the program refuses itself")
        << ownRemote
        << remoteHead + ownRefusal +
               "1,5 стоповых бита при 8 битах данных (возможны только при 5). Выберите другие "
               "настройки.";
    QTest::newRow("remote setting refused")
        << remote(PortError::SettingRefused, {StopBits})
        << remoteHead + "Сервер не принял: 1 стоповый бит. Выберите другие настройки.";
    QTest::newRow("remote not resolved")
        << remote(PortError::HostNotFound)
        << remoteHead + "Имя машины не найдено: проверьте имя в ссылке папки портов и сеть.";
    QTest::newRow("remote without the option")
        << remote(PortError::NoComPortOption)
        << remoteHead + "Сервер не поддерживает управление портом (RFC 2217): включите его у "
                        "сервера (telnet(rfc2217) в ser2net) или используйте tcp://.";

    // Lost with its server, not as a device: the network, the server and a tunnel to check.
    PortFailure lostRemote = remote(PortError::DeviceLost);
    QTest::newRow("remote lost")
        << lostRemote
        << "Связь с портом \"\\\\.\\COM3\" (rfc2217://lab-pi:7001) потеряна в 14:05:09.\n"
           "Соединение с сервером прервано: сервер остановлен, соединение сброшено или сеть "
           "недоступна. Проверьте, что машина включена и доступна по сети, что сервер порта "
           "(ser2net) на ней работает и что SSH-туннель, если он есть, не закрыт: программа "
           "соединится сама, как только сервер ответит.";
    QTest::newRow("given up with Esc")
        << remote(PortError::Cancelled)
        << "Соединение с портом \"\\\\.\\COM3\" (rfc2217://lab-pi:7001) прервано клавишей "
           "Esc.\nСвязь не установлена; чтобы попробовать снова, нажмите «Соединить».";
    PortFailure typo = remote(PortError::BadName);
    typo.device = QStringLiteral("rfc2217:/lab-pi:7001");
    QTest::newRow("mistyped URL")
        << typo
        << "Не удалось соединиться с портом \"\\\\.\\COM3\" (rfc2217:/lab-pi:7001).\n"
           "Неверная ссылка: после «rfc2217:» нужны две косые черты. Порт на другой машине "
           "задаётся так: rfc2217://ИМЯ:ПОРТ или tcp://ИМЯ:ПОРТ.";

    // Another user's stale lock in a folder that lets only its owner remove it.
    const auto stale = [](qint64 pid, const QString &owner, const QString &path) {
        PortFailure f = failure(PortError::Busy);
        f.staleLock.path = path;
        f.staleLock.pid = pid;
        f.staleLock.owner = 1001;
        f.staleLock.ownerName = owner;
        return f;
    };
    QTest::newRow("stale lock of another user")
        << stale(4711, QStringLiteral("root"), QStringLiteral("/run/lock/LCK..ttyUSB0"))
        << failedHead + "Порт заперт устаревшим файлом блокировки пользователя root: процесса "
                        "4711, который его создал, уже нет, а удалить чужой файл эта программа "
                        "не может. Удалите его (sudo rm /run/lock/LCK..ttyUSB0) и соединитесь "
                        "снова.";
    QTest::newRow("stale lock, empty, owner not in the user database")
        << stale(0, QString(), QStringLiteral("/run/lock/LCK..ttyUSB0"))
        << failedHead + "Порт заперт устаревшим файлом блокировки пользователя с номером 1001: он "
                        "пуст и давно не менялся, а удалить чужой файл эта программа не может. "
                        "Удалите его (sudo rm /run/lock/LCK..ttyUSB0) и соединитесь снова.";
    QTest::newRow("stale lock, a path the shell must have quoted")
        << stale(4711, QStringLiteral("root"), QStringLiteral("/tmp/my locks/LCK..it's"))
        << failedHead + "Порт заперт устаревшим файлом блокировки пользователя root: процесса "
                        "4711, который его создал, уже нет, а удалить чужой файл эта программа "
                        "не может. Удалите его (sudo rm '/tmp/my locks/LCK..it'\\''s') и "
                        "соединитесь снова.";

    PortFailure named = failure(PortError::NotFound);
    named.portName = "/dev/ttyACM1";
    named.device = QStringLiteral("/dev/ttyACM1");
    QTest::newRow("a device path is not named twice")
        << named
        << "Не удалось соединиться с портом \"/dev/ttyACM1\".\nУстройства нет: подключите "
           "адаптер или проверьте, куда ведёт ссылка в папке портов.";
    PortFailure bad = failure(PortError::BadName);
    bad.portName = "COM";
    bad.device.clear();
    QTest::newRow("bad name, no device")
        << bad
        << "Не удалось соединиться с портом \"COM\".\nЭто не имя COM-порта и не путь к устройству.";
}

void TestPortFailure::text()
{
    QFETCH(PortFailure, failure);
    QFETCH(QString, expected);
    QCOMPARE(portFailureText(failure), expected);
}

void TestPortFailure::logLine_data()
{
    QTest::addColumn<PortFailure>("failure");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("none") << failure(PortError::None) << QByteArray();
    QTest::newRow("system error")
        << failure(PortError::IoError)
        << QByteArray("comterm: \\\\.\\COM3: cannot open /dev/ttyUSB0: Input/output error\n");
    PortFailure twoLines = failure(PortError::DeviceLost);
    twoLines.detail = QStringLiteral("device /dev/ttyUSB0 was lost:\nhung up");
    QTest::newRow("always one line")
        << twoLines << QByteArray("comterm: \\\\.\\COM3: device /dev/ttyUSB0 was lost: hung up\n");
}

void TestPortFailure::logLine()
{
    QFETCH(PortFailure, failure);
    QFETCH(QByteArray, expected);
    QCOMPARE(portFailureLogLine(failure), expected);
}

QTEST_GUILESS_MAIN(TestPortFailure)
#include "tst_portfailure.moc"
