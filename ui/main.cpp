// The terminal's entry point: one window and the application's loop, which ends when the
// window is closed.
#include "Unit1.h"

#include <QApplication>

TForm1 *Form1 = nullptr;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("comterm"));
    QApplication::setApplicationDisplayName(QStringLiteral("COM-терминал"));
    // Lets the desktop match the window to comterm.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("comterm"));
    TForm1 form;
    Form1 = &form;
    form.show();
    return app.exec();
}
