// SPDX-License-Identifier: GPL-3.0-or-later
// The status label's tooltip after a failed connect or a lost device: which port and device,
// and the reason in words an operator can act on, for every kind of failure.
#include "serial/view/portfailure.h"

#include <QSet>
#include <QTest>

using serial::PortError;
using serial::PortFailure;
using serial::portFailureLogLine;
using serial::portFailureText;
using serial::PortSettings;
using serial::SettingField;

Q_DECLARE_METATYPE(PortFailure)

namespace {

PortFailure failure(PortError kind, QList<SettingField> refused = {}, PortSettings asked = {})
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
    void tlsRefusals_data();
    void tlsRefusals();
};

void TestPortFailure::text_data()
{
    QTest::addColumn<PortFailure>("failure");
    QTest::addColumn<QString>("expected");

    using enum SettingField;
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
    const auto remote = [](PortError kind, QList<SettingField> refused = {}) {
        PortFailure f = failure(kind, std::move(refused));
        f.device = QStringLiteral("rfc2217://lab-pi:7001");
        return f;
    };
    const QString remoteHead = QStringLiteral("Не удалось соединиться с портом \"\\\\.\\COM3\" "
                                              "(rfc2217://lab-pi:7001).\n");
    // A server that keeps our own vanished connection: ser2net's options that let a new one in.
    const QString olderConnection =
        QStringLiteral("Если этот клиент — ваше же прежнее соединение (компьютер засыпал, кабель "
                       "или сеть обрывались), ser2net держит его, пока проверка связи "
                       "(keep-alive) не сочтёт его потерянным, и до тех пор отказывает новым. "
                       "Дождитесь этого или задайте в соединении ser2net «kickolduser: true» "
                       "(новое соединение вытесняет прежнее) или «max-connections: 2» "
                       "(допускает второе).");
    QTest::newRow("remote busy")
        << remote(PortError::Busy)
        << remoteHead +
               "Сервер ответил, что порт занят другим клиентом. Дождитесь, пока он "
               "отключится, и соединитесь снова. " +
               olderConnection;
    QTest::newRow("remote closed at once")
        << remote(PortError::ClosedAtOnce)
        << remoteHead +
               "Сервер сразу закрыл соединение, ничего не сказав: порт может быть занят "
               "другим клиентом, или за туннелем (SSH) сервер не запущен. Проверьте это "
               "и соединитесь снова. " +
               olderConnection;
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
                        "сервера (telnet(rfc2217) в ser2net) или укажите в ссылке "
                        "telnet://ИМЯ:ПОРТ — тогда скорость и формат задаются на сервере.";
    QTest::newRow("remote raw port")
        << remote(PortError::NotTelnet)
        << remoteHead + "Сервер — не Telnet, а простой порт: первые байты от него — данные "
                        "устройства, и программа ничего ему не отправила. Укажите в ссылке "
                        "tcp://ИМЯ:ПОРТ — тогда скорость и формат задаются на сервере.";

    // Behind a Unix-domain socket: the reasons a connect fails there, and the forms that fit.
    const auto socket = [](PortError kind, const char *url = "rfc2217+unix:/run/board.sock") {
        PortFailure f = failure(kind);
        f.device = QString::fromLatin1(url);
        return f;
    };
    const auto socketHead = [](const char *url = "rfc2217+unix:/run/board.sock") {
        return QStringLiteral("Не удалось соединиться с портом \"\\\\.\\COM3\" (%1).\n")
            .arg(QLatin1String(url));
    };
    QTest::newRow("socket missing")
        << socket(PortError::NotFound)
        << socketHead() + "Сокета нет: сервер (QEMU, ser2net, socat) не запущен или создаёт "
                          "сокет по другому пути. Запустите его или исправьте путь в ссылке "
                          "папки портов.";
    QTest::newRow("socket left behind")
        << socket(PortError::ConnectionRefused, "unix:/run/board.sock")
        << socketHead("unix:/run/board.sock") +
               "Сокет есть, но его никто не слушает: сервер, создавший его, завершился. "
               "Запустите сервер снова и соединитесь.";
    QTest::newRow("no socket")
        << socket(PortError::NotASocket)
        << socketHead() + "По этому пути не сокет, а файл, папка или сокет другого типа: "
                          "проверьте путь в ссылке папки портов (QEMU, ser2net и socat создают "
                          "сокет сами, когда запускаются).";
    QTest::newRow("socket without the option")
        << socket(PortError::NoComPortOption)
        << socketHead() + "Сервер не поддерживает управление портом (RFC 2217): включите его у "
                          "сервера (telnet(rfc2217) в ser2net) или укажите в ссылке "
                          "telnet+unix:ПУТЬ — тогда скорость и формат задаются на сервере.";
    QTest::newRow("socket raw port")
        << socket(PortError::NotTelnet)
        << socketHead() + "Сервер — не Telnet, а простой порт: первые байты от него — данные "
                          "устройства, и программа ничего ему не отправила. Укажите в ссылке "
                          "unix:ПУТЬ — тогда скорость и формат задаются на сервере.";
    // A socket's permission is told from its own owner, group and mode, not a device's groups.
    PortFailure deniedSocket = socket(PortError::PermissionDenied, "unix:/run/vm1.sock");
    deniedSocket.access.known = true;
    deniedSocket.access.ownerName = QStringLiteral("libvirt-qemu");
    deniedSocket.access.group = 64055;
    deniedSocket.access.mode = 0140750;
    QTest::newRow("socket not ours")
        << deniedSocket
        << socketHead("unix:/run/vm1.sock") +
               "Нет права соединиться с сокетом: нужна запись в сам сокет и доступ к папкам на "
               "пути к нему. Сокет принадлежит пользователю libvirt-qemu и группе 64055, права "
               "750. Войдите в группу сокета или запустите сервер так, чтобы сокет был доступен "
               "вам.";
    QTest::newRow("socket lost")
        <<
        [&] {
            PortFailure f = socket(PortError::DeviceLost, "unix:/run/vm1.sock");
            f.when = QTime(14, 5, 9);
            return f;
        }()
        << "Связь с портом \"\\\\.\\COM3\" (unix:/run/vm1.sock) потеряна в 14:05:09.\n"
           "Соединение с сервером за сокетом прервано: сервер (QEMU, ser2net, socat) завершился "
           "или закрыл соединение. Запустите его снова и нажмите «Соединить».";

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
           "задаётся так: rfc2217://ИМЯ:ПОРТ, telnet://ИМЯ:ПОРТ или tcp://ИМЯ:ПОРТ, а за "
           "сокетом — unix:ПУТЬ; с шифрованием (TLS) — rfc2217+tls://, telnet+tls:// или "
           "tcp+tls://.";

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

void TestPortFailure::tlsRefusals_data()
{
    // Each cause its own text, with what the operator needs to act: the certificate shown, the
    // fingerprint to pin, the way out.
    QTest::addColumn<PortError>("kind");
    QTest::addColumn<QStringList>("says");
    const QString fp = QStringLiteral("AB:CD:EF");
    QTest::newRow("not TLS") << PortError::NotTls
                             << QStringList{"не отвечает по TLS", "ssl в ser2net", "«+tls»"};
    QTest::newRow("handshake failed")
        << PortError::TlsFailed
        << QStringList{"не установлено", "tlsv13 alert certificate required"};
    QTest::newRow("file refused") << PortError::TlsFileRefused
                                  << QStringList{"?ca=, ?cert=, ?key=", "tlsv13 alert"};
    QTest::newRow("expired") << PortError::CertExpired
                             << QStringList{"истёк", "CN=lab-pi", fp, "Обновите"};
    QTest::newRow("not yet valid")
        << PortError::CertNotYetValid << QStringList{"ещё не действует", fp, "часы"};
    QTest::newRow("another name") << PortError::CertWrongName
                                  << QStringList{"на другое имя", "CN=lab-pi", "имя машины"};
    QTest::newRow("unknown authority") << PortError::CertUnknownAuthority
                                       << QStringList{"неизвестным", "CN=lab-pi", "#sha256=" + fp,
                                                      "openssl x509 -fingerprint", "?ca=ФАЙЛ"};
    QTest::newRow("pin mismatch") << PortError::CertPinMismatch
                                  << QStringList{"не совпадает", "вклинился", fp};
}

void TestPortFailure::tlsRefusals()
{
    QFETCH(PortError, kind);
    QFETCH(QStringList, says);
    PortFailure f = failure(kind);
    f.device = QStringLiteral("rfc2217+tls://lab-pi:7001");
    f.detail = QStringLiteral("tlsv13 alert certificate required");
    f.peer.subject = QStringLiteral("CN=lab-pi,O=Lab");
    f.peer.fingerprint = QStringLiteral("AB:CD:EF");
    const QString text = portFailureText(f);
    for (const QString &part : says)
        QVERIFY2(text.contains(part), qPrintable(text));
    static QSet<QString> seen;
    QVERIFY2(!seen.contains(text), "two causes with one text");
    seen.insert(text);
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
