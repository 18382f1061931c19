// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader is told while the console's widgets change, caught by a sink in place
// of Qt's bridge: appended log text comes in few events that together carry all of it, in
// order with the other changes, and a reply after a quiet while comes soon; a huge removal is
// not copied into its event; a blinking lamp is announced once a second at most, and always
// ends on its real state; so is a running count, which a reader always reads as shown.
#include "console/accessible/accessibleevents.h"
#include "console/backdroplabel.h"
#include "console/lamp.h"
#include "console/lampcolors.h"
#include "console/logview/logview.h"
#include "console/logview/logview_accessible.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

namespace {

struct Told
{
    QAccessible::Event type = QAccessible::InvalidEvent;
    int position = -1;
    QString removed;
    QString inserted;
    QString description; // of a lamp, when it was told
    QString name;        // of a label, when it was told
};

// Records what each event says of text changes; other kinds by type alone.
class EventLog
{
public:
    EventLog()
    {
        console::accessibleEvents::setSink([this](QAccessibleEvent &e) { record(e); });
    }
    ~EventLog() { console::accessibleEvents::setSink({}); }

    QList<Told> of(QAccessible::Event type) const
    {
        QList<Told> out;
        for (const Told &t : told)
            if (t.type == type)
                out << t;
        return out;
    }
    QList<Told> textChanges() const
    {
        QList<Told> out;
        for (const Told &t : told)
            if (t.type == QAccessible::TextInserted || t.type == QAccessible::TextRemoved ||
                t.type == QAccessible::TextUpdated)
                out << t;
        return out;
    }

    QList<Told> told;

private:
    void record(QAccessibleEvent &e)
    {
        Told t;
        t.type = e.type();
        if (auto *ins = dynamic_cast<QAccessibleTextInsertEvent *>(&e)) {
            t.position = ins->changePosition();
            t.inserted = ins->textInserted();
        } else if (auto *rem = dynamic_cast<QAccessibleTextRemoveEvent *>(&e)) {
            t.position = rem->changePosition();
            t.removed = rem->textRemoved();
        } else if (auto *upd = dynamic_cast<QAccessibleTextUpdateEvent *>(&e)) {
            t.position = upd->changePosition();
            t.removed = upd->textRemoved();
            t.inserted = upd->textInserted();
        } else if (e.type() == QAccessible::DescriptionChanged) {
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(e.object()))
                t.description = iface->text(QAccessible::Description);
        } else if (e.type() == QAccessible::NameChanged) {
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(e.object()))
                t.name = iface->text(QAccessible::Name);
        }
        told << t;
    }
};

// Calls step every intervalMs for about ms, with the event loop running; returns how long it
// really ran.
template <class Step> qint64 repeatFor(int intervalMs, int ms, Step step)
{
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, step);
    QElapsedTimer clock;
    clock.start();
    timer.start(intervalMs);
    QTest::qWait(ms);
    timer.stop();
    return clock.elapsed();
}

} // namespace

class TestAccessibleEvents : public QObject
{
    Q_OBJECT

private slots:
    void appendedTextIsToldInFewEvents();
    void replyAfterQuietIsToldSoon();
    void appendedTextIsToldBeforeTheNextChange();
    void removalIsCopiedOnlyWhenSmall_data();
    void removalIsCopiedOnlyWhenSmall();
    void lampIsAnnouncedAtMostOnceASecond();
    void countIsAnnouncedAtMostOnceASecond();
};

// A stream of small pieces for a few seconds: about an insert event a second, each at the end
// of what was told before, together carrying every character.
void TestAccessibleEvents::appendedTextIsToldInFewEvents()
{
    using console::LogViewEvents;
    EventLog log;
    console::LogView view;
    QByteArray sent;
    int piece = 0;
    const qint64 elapsedMs = repeatFor(10, 3 * LogViewEvents::gapMs, [&] {
        const QByteArray chunk = QByteArray::number(piece++) + ' ';
        view.appendText(chunk);
        sent += chunk;
    });
    QTRY_COMPARE(view.size(), sent.size());
    QTest::qWait(LogViewEvents::gapMs + 200); // the last events leave

    const QList<Told> inserts = log.of(QAccessible::TextInserted);
    QVERIFY(!inserts.isEmpty());
    QVERIFY2(inserts.size() <= elapsedMs / LogViewEvents::gapMs + 2,
             qPrintable(QStringLiteral("%1 events for %2 pieces in %3 ms")
                            .arg(inserts.size())
                            .arg(piece)
                            .arg(elapsedMs)));
    QString joined;
    for (const Told &t : inserts) {
        QCOMPARE(t.position, int(joined.size()));
        joined += t.inserted;
    }
    QCOMPARE(joined, QString::fromLatin1(sent));
}

// After a quiet while, a reply is told once the pieces it comes in have gathered, not a whole
// gap later; the next one, right after, waits for the gap.
void TestAccessibleEvents::replyAfterQuietIsToldSoon()
{
    using console::LogViewEvents;
    EventLog log;
    console::LogView view;
    view.appendText("AT\r\n");
    QTRY_COMPARE(log.of(QAccessible::TextInserted).size(), 1);
    QTest::qWait(LogViewEvents::gapMs + 100);

    QElapsedTimer clock;
    clock.start();
    view.appendText("O");
    QTest::qWait(50);
    view.appendText("K\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(log.of(QAccessible::TextInserted).size(), 2,
                              LogViewEvents::gapMs * 3 / 4);
    const qint64 firstMs = clock.elapsed();
    QCOMPARE(log.of(QAccessible::TextInserted).last().inserted, QStringLiteral("OK\r\n"));
    QVERIFY2(firstMs >= LogViewEvents::gatherMs - 20, qPrintable(QString::number(firstMs)));

    view.appendText("more");
    QTest::qWait(LogViewEvents::gapMs / 2);
    QCOMPARE(log.of(QAccessible::TextInserted).size(), 2);
    QTRY_COMPARE(log.of(QAccessible::TextInserted).size(), 3);
    QCOMPARE(log.of(QAccessible::TextInserted).last().inserted, QStringLiteral("more"));
}

// Appended text still waiting is told first, so a reader that follows the events keeps the
// right offsets for the change after it.
void TestAccessibleEvents::appendedTextIsToldBeforeTheNextChange()
{
    EventLog log;
    console::LogView view;
    view.appendText("abc");
    view.appendText("de");
    QVERIFY(log.textChanges().isEmpty());
    view.addLine("OK");

    const QList<Told> changes = log.textChanges();
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes[0].type, QAccessible::TextInserted);
    QCOMPARE(changes[0].position, 0);
    QCOMPARE(changes[0].inserted, QStringLiteral("abcde"));
    QCOMPARE(changes[1].type, QAccessible::TextInserted);
    QCOMPARE(changes[1].position, 5);
    QCOMPARE(changes[1].inserted, QStringLiteral("\r\nOK"));
    QTest::qWait(300);
    QCOMPARE(log.textChanges().size(), 2); // nothing told twice
}

void TestAccessibleEvents::removalIsCopiedOnlyWhenSmall_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("copied");
    QTest::newRow("a short log") << qsizetype(10) << true;
    QTest::newRow("a mebibyte") << (qsizetype(1) << 20) << true;
    QTest::newRow("a mebibyte and one") << (qsizetype(1) << 20) + 1 << false;
    QTest::newRow("20 million") << qsizetype(20'000'000) << false;
}

// Clearing the log: the removed text itself up to a mebibyte of characters, beyond that an
// update event with nothing in it, which tells the reader to read anew without a copy of the
// whole log.
void TestAccessibleEvents::removalIsCopiedOnlyWhenSmall()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, copied);
    console::LogView view;
    view.setText(QByteArray(size, 'x'));
    EventLog log;
    view.clear();

    const QList<Told> changes = log.textChanges();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0].position, 0);
    QVERIFY(changes[0].inserted.isEmpty());
    if (copied) {
        QCOMPARE(changes[0].type, QAccessible::TextRemoved);
        QCOMPARE(changes[0].removed.size(), size);
    } else {
        QCOMPARE(changes[0].type, QAccessible::TextUpdated);
        QVERIFY(changes[0].removed.isEmpty());
    }
}

// Lit and grey every 50 ms for two seconds: at most one announcement per gap, each
// telling the state the lamp had then, and once it stops, the last one tells its final state.
void TestAccessibleEvents::lampIsAnnouncedAtMostOnceASecond()
{
    EventLog log;
    console::Lamp lamp;
    lamp.setAccessibleName(QStringLiteral("передача"));
    lamp.setColor(console::lampColors::txLit);
    QCOMPARE(log.of(QAccessible::DescriptionChanged).size(), 1);
    QCOMPARE(log.told.last().description, QStringLiteral("горит"));

    const qint64 elapsedMs = repeatFor(50, 2000, [&] {
        lamp.setColor(lamp.isLit() ? console::lampColors::idle : console::lampColors::txLit);
    });
    lamp.setColor(console::lampColors::idle);
    QTest::qWait(console::Lamp::announceGapMs + 200);

    const QList<Told> told = log.of(QAccessible::DescriptionChanged);
    QVERIFY2(
        told.size() <= elapsedMs / console::Lamp::announceGapMs + 3,
        qPrintable(QStringLiteral("%1 announcements in %2 ms").arg(told.size()).arg(elapsedMs)));
    QCOMPARE(told.last().description, QStringLiteral("не горит"));
    for (qsizetype i = 1; i < told.size(); ++i)
        QVERIFY2(told[i].description != told[i - 1].description, "the same state told twice");
}

// A count that grows every 10 ms for two and a half gaps: the first change is told at once, then
// at most one per gap, and the last tells the final count; read on demand, the name is the count
// shown at every moment.
void TestAccessibleEvents::countIsAnnouncedAtMostOnceASecond()
{
    EventLog log;
    console::BackdropLabel label;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&label);
    QVERIFY(iface);
    label.setText(QStringLiteral("1"));
    QCOMPARE(log.of(QAccessible::NameChanged).size(), 1);
    QCOMPARE(log.told.last().name, QStringLiteral("1"));

    int count = 1;
    bool nameFollows = true;
    const qint64 elapsedMs = repeatFor(10, console::BackdropLabel::announceGapMs * 5 / 2, [&] {
        label.setText(QString::number(++count));
        nameFollows = nameFollows && iface->text(QAccessible::Name) == QString::number(count);
    });
    QVERIFY(nameFollows);
    label.setText(QString::number(++count));
    label.setText(QString::number(count)); // the same text again tells nothing more
    QTest::qWait(console::BackdropLabel::announceGapMs + 200);

    const QList<Told> told = log.of(QAccessible::NameChanged);
    QVERIFY2(
        told.size() <= elapsedMs / console::BackdropLabel::announceGapMs + 3,
        qPrintable(QStringLiteral("%1 announcements in %2 ms").arg(told.size()).arg(elapsedMs)));
    QVERIFY2(told.size() >= 3, qPrintable(QString::number(told.size())));
    QCOMPARE(told.last().name, QString::number(count));
    for (qsizetype i = 1; i < told.size(); ++i)
        QVERIFY2(told[i].name != told[i - 1].name, "the same count told twice");

    // A name of its own is what a reader hears: the count does not announce it anew.
    label.setAccessibleName(QStringLiteral("счётчик"));
    const qsizetype before = log.of(QAccessible::NameChanged).size();
    QTest::qWait(console::BackdropLabel::announceGapMs);
    label.setText(QStringLiteral("0"));
    QTest::qWait(console::BackdropLabel::announceGapMs + 100);
    QCOMPARE(log.of(QAccessible::NameChanged).size(), before);
}

QTEST_MAIN(TestAccessibleEvents)
#include "tst_accessibleevents.moc"
