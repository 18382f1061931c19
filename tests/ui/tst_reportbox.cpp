// SPDX-License-Identifier: GPL-3.0-or-later
// The report box at the window's designed size shows each report line whole: every line any
// port with any setting can give fits its visible width, and a real report, as painted, ends
// before the box's edge with nothing to scroll sideways, so COM1 and COM13 read apart.
#include "codec/cp1251.h"
#include "console/logview/logview.h"
#include "serial/view/settingsmap.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QFontMetricsF>
#include <QImage>
#include <QScrollBar>
#include <QTest>

namespace {

// The rightmost column of the viewport image, within the rows of rect, whose pixels differ
// from the box's background; -1 for none.
int lastInkColumn(const QImage &image, const QRect &rows, QRgb background)
{
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = std::max(0, rows.top()); y <= std::min(image.height() - 1, rows.bottom()); ++y)
            if (image.pixel(x, y) != background)
                return x;
    return -1;
}

} // namespace

class TestReportBox : public QObject, public WindowOnPty
{
    Q_OBJECT

private slots:
    void init() { QVERIFY2(start(), qPrintable(startError())); }
    void cleanup() { stop(); }

    void everyLineFits();
    void reportIsPaintedWhole();

private:
    // The report box's viewport as painted, after one report of COM<n> (led to device) with
    // the longest settings the selectors offer.
    QImage reportOf(int n, PtyPair &device);
};

// In cells, the caret after the line included, and in the face's own advances.
void TestReportBox::everyLineFits()
{
    console::LogView *box = ui().mmTek;
    QCOMPARE(box->geometry().size(), QSize(169, 138));
    const QFontMetricsF fm(box->font());
    const QList<QByteArray> lines = serial::possibleReportLines();
    QVERIFY(lines.size() > 900);
    for (const QByteArray &line : lines) {
        QVERIFY2(line.size() + 1 <= box->visibleColumnCount(),
                 qPrintable(QStringLiteral("«%1»: %2 columns in view")
                                .arg(codec::decode(line))
                                .arg(box->visibleColumnCount())));
        QVERIFY2(fm.horizontalAdvance(codec::decode(line)) < box->viewport()->width(),
                 qPrintable(codec::decode(line)));
    }
}

QImage TestReportBox::reportOf(int n, PtyPair &device)
{
    if (!ports().link(n, device.slavePath()))
        return {};
    ui().cbCOM->setCurrentIndex(n - 1);
    ui().cbBOD->setCurrentIndex(14);    // 256000
    ui().cbFORM->setCurrentIndex(0);    // 5 data bits, the only ones with 1.5 stop bits
    ui().cbCHECK->setCurrentIndex(3);   // Mark
    ui().cbSTOP->setCurrentIndex(1);    // 1.5
    ui().cbCONTROL->setCurrentIndex(1); // None+DTR on
    if (!connectPort())
        return {};
    QTest::mouseClick(ui().btTek, Qt::LeftButton);
    disconnectPort();
    // To look at: COMTERM_TEST_SHOTS=<folder> keeps the box as painted.
    if (const QString dir = qEnvironmentVariable("COMTERM_TEST_SHOTS"); !dir.isEmpty())
        ui().mmTek->grab().save(QStringLiteral("%1/report-COM%2.png").arg(dir).arg(n));
    return ui().mmTek->viewport()->grab().toImage();
}

void TestReportBox::reportIsPaintedWhole()
{
    console::LogView *box = ui().mmTek;
    const QImage shot13 = reportOf(13, com2());
    QVERIFY(!shot13.isNull());
    QCOMPARE(codec::decode(box->text()),
             QStringLiteral("Соед. с портом \"\\\\.\\COM13\"\r\n256000,5,M,1.5\r\n"
                            "Hw:None+DTR on - Sw:None\r\n"));
    QCOMPARE(box->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(box->firstVisibleColumn(), 0);

    const QRgb background = box->viewport()->palette().color(QPalette::Base).rgb();
    const qreal dpr = shot13.devicePixelRatio();
    for (qsizetype line = 0; line < 3; ++line) {
        const qsizetype end = box->lineStart(line) + box->lineLength(line);
        const QRect last = box->characterRect(end - 1);
        const QRect rows(0, int(last.top() * dpr), shot13.width(), int(last.height() * dpr));
        const int ink = lastInkColumn(shot13, rows, background);
        // The line's last character is painted, and nothing beyond its cell: the line ends
        // inside the box.
        QVERIFY2(ink >= int(last.left() * dpr), qPrintable(QString::number(line)));
        QVERIFY2(ink < int((last.right() + 1) * dpr) && ink < shot13.width() - 1,
                 qPrintable(QStringLiteral("line %1 reaches column %2 of %3")
                                .arg(line)
                                .arg(ink)
                                .arg(shot13.width())));
    }

    QTest::mouseClick(ui().btTekClr, Qt::LeftButton);
    const QImage shot1 = reportOf(1, com1());
    QVERIFY(!shot1.isNull());
    const QRect firstLine = box->characterRect(0);
    const QRect rows(0, 0, shot1.width(), int((firstLine.bottom() + 1) * dpr));
    QVERIFY2(shot1.copy(rows) != shot13.copy(rows), "COM1 and COM13 look alike");
}

QTEST_MAIN(TestReportBox)
#include "tst_reportbox.moc"
