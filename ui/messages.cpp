// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/messages.h"

#include "console/accessible/alert.h"

#include <QStringList>

namespace {

QString attention()
{
    return QStringLiteral("Внимание");
}

} // namespace

void showMessage(QWidget *parent, const QString &caption, const QString &text,
                 QMessageBox::Icon icon)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    // Read whole as it shows, before whatever else waits to be said.
    console::installAlertAccessibility(&box);
    box.exec();
}

void showLineRefused(QWidget *parent, console::LineRefused why)
{
    switch (why) {
    case console::LineRefused::None:
        return;
    case console::LineRefused::Empty:
        showMessage(parent, attention(), QStringLiteral("Пустая строка на вывод."),
                    QMessageBox::Information);
        return;
    case console::LineRefused::OutsideCodePage:
        showMessage(parent, attention(),
                    QStringLiteral("Строка содержит символы вне кодовой страницы."),
                    QMessageBox::Information);
        return;
    }
}

void showNotConnected(QWidget *parent)
{
    showMessage(parent, attention(), QStringLiteral("Нет соединения с COM-портом."),
                QMessageBox::Information);
}

void ShowSendFailure(QWidget *parent)
{
    const QStringList lines = {
        QStringLiteral("Could not send data."),
        QStringLiteral("Please, check connections and try again."),
        QStringLiteral(
            "Turn serial device on or, try setting Device Check to On in the settings dialog box."),
        QStringLiteral("Also, disable Hardware Flow Control if you are using a two wires cable."),
    };
    showMessage(parent, QStringLiteral("Warning"), lines.join(QStringLiteral("\r\n")),
                QMessageBox::Information);
}

void showConnectFailure(QWidget *parent)
{
    showMessage(parent, QStringLiteral("Ошибка установки связи"),
                QStringLiteral("Программа не может установить связь\r\n"
                               "с заданным последовательным портом.\r\n"
                               "Проверьте установки порта и попробуйте опять."),
                QMessageBox::Critical);
}

void showDeviceLost(QWidget *parent, serial::PortKind kind)
{
    showMessage(
        parent, QStringLiteral("Потеря связи"),
        kind == serial::PortKind::Remote
            ? QStringLiteral("Программа потеряла связь\r\n"
                             "с сервером порта.\r\n"
                             "Проверьте сеть и сервер: программа соединится сама,\r\n"
                             "как только сервер ответит.\r\n«Разъединить» прекращает ожидание.")
            : QStringLiteral(
                  "Программа потеряла связь\r\n"
                  "с последовательным портом.\r\n"
                  "Проверьте подключение устройства: программа соединится\r\n"
                  "сама, как только оно вернется.\r\n«Разъединить» прекращает ожидание."),
        QMessageBox::Critical);
}

void showSendWhileWaiting(QWidget *parent)
{
    showMessage(parent, attention(),
                QStringLiteral("Порт отключен, программа ждет его возвращения.\r\n"
                               "Строка не передана и не будет передана позже."),
                QMessageBox::Information);
}
