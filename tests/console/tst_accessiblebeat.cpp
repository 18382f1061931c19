// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader is told under a stream, by the count and the log together: their paced
// events come in the same turn of the event loop, once a gap each, none sooner than its gap after
// the last, the latest state in each; caught by a sink in place of Qt's bridge.
#include "console/accessible/events.h"
#include "console/backdroplabel.h"
#include "console/logview/accessible.h"
#include "console/logview/logview.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

class TestAccessibleBeat : public QObject
{
    Q_OBJECT

private slots:
    void countAndLogAreToldTogether();
};

namespace {

struct Heard
{
    QAccessible::Event type;
    qint64 atMs;
    int turn; // of the event loop
    QString name;
};

} // namespace

// A chunk every 20 ms for four seconds, each counted and appended to the log, as a stream does.
void TestAccessibleBeat::countAndLogAreToldTogether()
{
    QElapsedTimer clock;
    int turn = 0;
    QTimer turns; // a new turn of the event loop each time the loop comes round
    QObject::connect(&turns, &QTimer::timeout, [&] { ++turn; });
    turns.start(0);
    QList<Heard> heard;
    console::accessibleEvents::setSink([&](QAccessibleEvent &e) {
        if (e.type() != QAccessible::NameChanged && e.type() != QAccessible::TextInserted &&
            e.type() != QAccessible::TextUpdated)
            return;
        Heard h{e.type() == QAccessible::TextUpdated ? QAccessible::TextInserted : e.type(),
                clock.elapsed(),
                turn,
                {}};
        if (e.type() == QAccessible::NameChanged)
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(e.object()))
                h.name = iface->text(QAccessible::Name);
        heard << h;
    });
    console::BackdropLabel count;
    console::LogView log;
    int chunks = 0;
    QTimer stream;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        ++chunks;
        count.setText(QString::number(chunks));
        log.appendText("4F(O) 4B(K) ");
    });
    clock.start();
    stream.start(20);
    QTest::qWait(4000);
    stream.stop();
    turns.stop();
    console::accessibleEvents::setSink({});

    QList<Heard> names, texts;
    for (const Heard &h : heard)
        (h.type == QAccessible::NameChanged ? names : texts) << h;
    QString shown;
    for (const Heard &h : heard)
        shown += QStringLiteral("%1@%2/%3 ")
                     .arg(h.type == QAccessible::NameChanged ? "name" : "text")
                     .arg(h.atMs)
                     .arg(h.turn);
    QVERIFY2(names.size() >= 3 && texts.size() >= 3, qPrintable(shown));
    // Each kind keeps its gap (a coarse timer may fire a twentieth early).
    for (const QList<Heard> *kind : {&names, &texts})
        for (qsizetype i = 1; i < kind->size(); ++i)
            QVERIFY2((*kind)[i].atMs - (*kind)[i - 1].atMs >=
                         console::LogViewEvents::gapMs * 19 / 20,
                     qPrintable(shown));
    // From the second second on, every tell of the count comes in the turn of one of the log's.
    for (const Heard &n : names) {
        if (n.atMs < 1500)
            continue;
        QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                             [&](const Heard &t) { return t.turn == n.turn; }),
                 qPrintable(shown));
        QVERIFY2(n.name.toInt() > 0, qPrintable(n.name));
    }
}

QTEST_MAIN(TestAccessibleBeat)
#include "tst_accessiblebeat.moc"
