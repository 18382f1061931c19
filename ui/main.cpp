#include "Unit1.h"

#include <QApplication>

TForm1 *Form1 = nullptr;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("COM-терминал"));
    TForm1 form;
    Form1 = &form;
    form.show();
    return app.exec();
}
