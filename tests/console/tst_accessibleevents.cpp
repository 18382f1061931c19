// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader is told while the console's widgets change, caught by a sink in place
// of Qt's bridge: appended log text comes in few events that together carry all of it, in
// order with the other changes, and a reply after a quiet while comes soon; a huge removal is
// not copied into its event; a blinking lamp is announced once a second at most, and always
// ends on its real state; so is a running count, which a reader always reads as shown. What is
// said of the device's text: a reply whole, as words and by lines, with its detail; binary data
// and a very long reply by their size; a newer reply in place of one that waits, with the count
// of those it replaced; replies that wait dropped for what must be heard first; the replies said
// again; a stream by its rate every few seconds, and nothing more once the operator acts, until
// it pauses.
#include "console/accessible/events.h"
#include "console/accessible/replyspeech.h"
#include "console/accessible/spokentext.h"
#include "console/backdroplabel.h"
#include "console/lamp.h"
#include "console/lampcolors.h"
#include "console/logview/accessible.h"
#include "console/logview/logview.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace {

// What a notification says: its name, or where it has none, its label (the text, then the
// detail after a comma, which it also keeps as help), which is how a reader speaks it and shows
// it in braille.
void readNotification(QAccessibleInterface *iface, QString *name, QString *detail)
{
    *name = iface->text(QAccessible::Name);
    *detail = iface->text(QAccessible::Description);
    if (iface->role() != QAccessible::Notification || !name->isEmpty() || iface->childCount() < 1)
        return;
    *name = iface->child(0)->text(QAccessible::Name);
    *detail = iface->text(QAccessible::Help);
    const QString after = QStringLiteral(", ") + *detail;
    if (!detail->isEmpty() && name->endsWith(after))
        name->chop(after.size());
}

struct Told
{
    QAccessible::Event type = QAccessible::InvalidEvent;
    int position = -1;
    QString removed;
    QString inserted;
    QString description; // of a lamp, when it was told
    QString name;        // of a label, when it was told; of a notification that shows
    QString detail;      // of a notification that shows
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
        } else if (e.type() == QAccessible::ObjectShow) {
            if (QAccessibleInterface *iface = e.accessibleInterface())
                readNotification(iface, &t.name, &t.detail);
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
    void focusedLogTellsArrivalsWithoutText();
    void removalIsCopiedOnlyWhenSmall_data();
    void removalIsCopiedOnlyWhenSmall();
    void lampIsAnnouncedAtMostOnceASecond();
    void countIsAnnouncedAtMostOnceASecond();
    void replyIsSaid_data();
    void replyIsSaid();
    void textIsToldFromBinary_data();
    void textIsToldFromBinary();
    void newerReplyReplacesOneThatWaits();
    void repliesThatWaitGiveWay_data();
    void repliesThatWaitGiveWay();
    void repliesAreSaidAgain();
    void streamIsSaidByItsRateUntilTheOperatorActs();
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

// With the focus in the log, an arrival is told as a change without its text, which no reader
// reads out, and the caret's way back to the start is not told; the operator's own moves are.
void TestAccessibleEvents::focusedLogTellsArrivalsWithoutText()
{
    EventLog log;
    console::LogView view;
    view.show();
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.setFocus();
    QTRY_VERIFY(view.hasFocus());
    view.addLine("> AT[.] <"); // the caret at the end
    log.told.clear();
    view.appendText("OK");
    QTRY_COMPARE(log.textChanges().size(), 1);
    const Told told = log.textChanges().first();
    QCOMPARE(told.type, QAccessible::TextUpdated);
    QCOMPARE(told.position, 11);
    QVERIFY(told.inserted.isEmpty());
    QCOMPARE(view.caretPosition(), 0);
    QVERIFY(log.of(QAccessible::TextCaretMoved).isEmpty());
    QTest::keyClick(&view, Qt::Key_End);
    QCOMPARE(log.of(QAccessible::TextCaretMoved).size(), 1);

    view.clearFocus();
    log.told.clear();
    view.appendText("!");
    QTRY_COMPARE(log.of(QAccessible::TextInserted).size(), 1);
    QCOMPARE(log.of(QAccessible::TextInserted).first().inserted, QStringLiteral("!"));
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

namespace {

// Bytes that no text holds: what a device sends when it sends data, not words.
QByteArray noiseBytes(int n)
{
    QByteArray out;
    quint32 x = 12345;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        out += char(x >> 24);
    }
    return out;
}

// A device's help screen: lines of text ended by CR LF.
QByteArray helpScreen(int lines, int width)
{
    QByteArray out;
    for (int i = 0; i < lines; ++i)
        out += QByteArray("AT+C") + QByteArray::number(i).rightJustified(3, '0') + ' ' +
               QByteArray(width - 8, 'x') + "\r\n";
    return out;
}

QStringList helpLines(int lines, int width)
{
    QStringList out;
    for (int i = 0; i < lines; ++i)
        out << QStringLiteral("AT+C%1 %2")
                   .arg(i, 3, 10, QLatin1Char('0'))
                   .arg(QString(width - 8, QLatin1Char('x')));
    return out;
}

} // namespace

void TestAccessibleEvents::replyIsSaid_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("said");
    QTest::newRow("a reply, its line end a pause")
        << QList<QByteArray>{"OK\r\n"} << false << QStringLiteral("OK");
    QTest::newRow("CR LF split between pieces, the first line end no line")
        << QList<QByteArray>{"\r\nO", "K\r", "\n"} << false << QStringLiteral("OK");
    QTest::newRow("said as its CR came, its LF no line of its own")
        << QList<QByteArray>{"OK\r", "\n"} << false << QStringLiteral("OK");
    QTest::newRow("lines, an empty one told")
        << QList<QByteArray>{"ACME\rMODEL 5\n\r\nOK\r\n"} << false
        << QStringLiteral("ACME\nMODEL 5\nконец строки\nOK");
    QTest::newRow("in the code page")
        << QList<QByteArray>{"\xc4\xe0 \xb8\xeb\xea\xe0"} << false << QStringLiteral("Да ёлка");
    QTest::newRow("only a line end")
        << QList<QByteArray>{"\r\n"} << false << QStringLiteral("конец строки");
    QTest::newRow("a few control bytes by name")
        << QList<QByteArray>{QByteArray("\x1b[2J\x07OK\x00", 8)} << false
        << QStringLiteral("ESC [2J BEL OK NUL");
    QTest::newRow("many control bytes as a count")
        << QList<QByteArray>{"A\x01\x02\x03\x04\x05Z"} << false
        << QStringLiteral("A управляющих байт: 5 Z");
    QTest::newRow("binary as a count") << QList<QByteArray>{noiseBytes(120), noiseBytes(80)}
                                       << false << QStringLiteral("двоичные данные, байт: 200");
    QTest::newRow("the hex view as hex, 16 bytes a line")
        << QList<QByteArray>{"OK", "\r\n" + QByteArray(14, 'A')} << true
        << QStringLiteral("4F 4B 0D 0A 41 41 41 41 41 41 41 41 41 41 41 41\n41 41");
    // 800 bytes that the log shows as more than 1000 characters with its markers.
    QTest::newRow("a help screen, whole, by lines")
        << QList<QByteArray>{helpScreen(20, 38)} << false
        << helpLines(20, 38).join(QLatin1Char('\n'));
    QTest::newRow("too long: its size and first line")
        << QList<QByteArray>{helpScreen(50, 98), helpScreen(10, 98)} << false
        << QStringLiteral("принято байт: 6000\nпервая строка: ") + helpLines(1, 98).first();
}

// A reply in pieces that come within the gathering time is said once, as words, with the detail
// as it is when it is said, and a reader exploring it finds it where the log is.
void TestAccessibleEvents::replyIsSaid()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, hex);
    QFETCH(QString, said);
    EventLog log;
    QWidget logView;
    int replies = 0;
    console::ReplySpeech speech(&logView,
                                [&] { return QStringLiteral("счетчик: %1").arg(replies); });
    replies = 1;
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray &piece : pieces)
        speech.received(piece, hex);
    QTRY_COMPARE(log.of(QAccessible::ObjectShow).size(), 1);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    const Told told = log.of(QAccessible::ObjectShow).first();
    QCOMPARE(told.name, said);
    QCOMPARE(told.detail, QStringLiteral("счетчик: 1"));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(
        const_cast<console::Announcer *>(&speech.announcer()));
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Notification);
    QCOMPARE(iface->parent() ? iface->parent()->object() : nullptr, &logView);
    // What a braille display shows of it: its label, the text and the detail, and no name or
    // description that a reader would say once more.
    QCOMPARE(iface->text(QAccessible::Name), QString());
    QCOMPARE(iface->text(QAccessible::Description), QString()); // Orca would say it again
    QCOMPARE(iface->childCount(), 1);
    QAccessibleInterface *label = iface->child(0);
    QCOMPARE(label->role(), QAccessible::StaticText);
    QCOMPARE(label->parent()->object(), iface->object());
    QVERIFY(!label->state().invisible);
    QCOMPARE(label->text(QAccessible::Name), said + QStringLiteral(", счетчик: 1"));
    QTest::qWait(console::ReplySpeech::gapMs + console::ReplySpeech::gatherMs);
    QCOMPARE(log.of(QAccessible::ObjectShow).size(), 1);
}

void TestAccessibleEvents::textIsToldFromBinary_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("binary");
    QTest::newRow("Russian text with its punctuation")
        << QByteArray("\xc5\xf1\xeb\xe8 \xab\xd1\xe1\xf0\xee\xf1\xbb \x97 \xb9 5, \xb8\xeb\xea\xe0"
                      "\x85\r\n")
        << false;
    QTest::newRow("English with tabs and line ends")
        << QByteArray("Name:\tACME modem\r\nFirmware:\t1.2.3\r\n") << false;
    QTest::newRow("coloured text") << QByteArray("\x1b[32mOK\x1b[0m ready\r\n") << false;
    QTest::newRow("random bytes") << noiseBytes(200) << true;
    QTest::newRow("a short random burst is named, not counted") << noiseBytes(12) << false;
    QTest::newRow("zeros") << QByteArray(64, '\0') << true;
}

// Whether a chunk is said as words or as a count of binary data.
void TestAccessibleEvents::textIsToldFromBinary()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, binary);
    const console::SpokenText said = console::spokenChars(bytes);
    QVERIFY2(said.binary == binary, qPrintable(said.lines.join(QLatin1Char('|'))));
    QVERIFY(!said.lines.isEmpty());
}

// A reply that comes while an older one is still being said waits; a newer one takes its place,
// and is said with the count of those it replaced, once the older one is through.
void TestAccessibleEvents::newerReplyReplacesOneThatWaits()
{
    using console::ReplySpeech;
    EventLog log;
    QWidget view;
    ReplySpeech speech(&view, {});
    // Some seconds to say, while three more replies come one by one.
    const QByteArray first = "+CME ERROR: SIM not inserted; insert a SIM card, then restart the "
                             "module and retry later\r\n";
    speech.received(first, false);
    QTRY_COMPARE(log.of(QAccessible::ObjectShow).size(), 1);
    QElapsedTimer clock;
    clock.start();
    for (const char *reply : {"RING\r\n", "RING\r\n", "NO CARRIER\r\n"}) {
        QTest::qWait(ReplySpeech::gapMs + 100);
        speech.received(reply, false);
    }
    QTRY_COMPARE_WITH_TIMEOUT(log.of(QAccessible::ObjectShow).size(), 2, 10000);
    QCOMPARE(log.of(QAccessible::ObjectShow).last().name,
             QStringLiteral("пропущено ответов: 2\nNO CARRIER"));
    // Not before the first one was through.
    const qint64 firstMs =
        ReplySpeech::speechBaseMs + ReplySpeech::speechMsPerChar * qint64(first.size() - 2);
    QVERIFY2(clock.elapsed() >= firstMs - 2 * ReplySpeech::gatherMs,
             qPrintable(QString::number(clock.elapsed())));
}

// What the operator must hear first drops the replies that wait; Ctrl, which stops a screen
// reader's speech, drops them too; any other key lets the one that waits be said at once.
void TestAccessibleEvents::repliesThatWaitGiveWay_data()
{
    QTest::addColumn<int>("act"); // 0 giveWay, 1 Ctrl, 2 Tab
    QTest::addColumn<bool>("saidAfter");
    QTest::newRow("a loss") << 0 << false;
    QTest::newRow("Ctrl") << 1 << false;
    QTest::newRow("another key") << 2 << true;
}

void TestAccessibleEvents::repliesThatWaitGiveWay()
{
    QFETCH(int, act);
    QFETCH(bool, saidAfter);
    using console::ReplySpeech;
    EventLog log;
    QWidget view;
    ReplySpeech speech(&view, {});
    speech.received("a reply long enough to take a few seconds to say\r\n", false);
    QTRY_COMPARE(log.of(QAccessible::ObjectShow).size(), 1);
    QTest::qWait(ReplySpeech::gatherMs + 100);
    speech.received("OK\r\n", false);
    QTest::qWait(ReplySpeech::gapMs + 100); // gathered, and waiting
    QCOMPARE(log.of(QAccessible::ObjectShow).size(), 1);
    if (act == 0) {
        speech.giveWay();
    } else {
        QKeyEvent key(QEvent::KeyPress, act == 1 ? Qt::Key_Control : Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &key);
    }
    QTest::qWait(ReplySpeech::gatherMs + 200);
    QCOMPARE(log.of(QAccessible::ObjectShow).size(), saidAfter ? 2 : 1);
    if (saidAfter)
        QCOMPARE(log.of(QAccessible::ObjectShow).last().name, QStringLiteral("OK"));
    QTest::qWait(ReplySpeech::speechBaseMs + 60 * ReplySpeech::speechMsPerChar);
    QCOMPARE(log.of(QAccessible::ObjectShow).size(), saidAfter ? 2 : 1);
}

// The replies said are kept to be said again, whole or a line at a time.
void TestAccessibleEvents::repliesAreSaidAgain()
{
    using console::ReplySpeech;
    EventLog log;
    QWidget view;
    ReplySpeech speech(&view, [] { return QStringLiteral("счетчик: 9"); });
    QVERIFY(!speech.sayReplyAgain(0));
    QVERIFY(!speech.sayReplyLine(true));
    speech.received("ATI\r\nACME\r\n", false);
    QTRY_COMPARE(log.of(QAccessible::ObjectShow).size(), 1);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &key); // what is said now comes at once
    QTest::qWait(ReplySpeech::gapMs + 100);
    speech.received("OK\r\n", false);
    QTRY_COMPARE(log.of(QAccessible::ObjectShow).size(), 2);

    const auto last = [&] { return log.of(QAccessible::ObjectShow).last(); };
    QVERIFY(speech.sayReplyAgain(0));
    QCOMPARE(last().name, QStringLiteral("OK"));
    QCOMPARE(last().detail, QString());
    QVERIFY(speech.sayReplyAgain(1));
    QCOMPARE(last().name, QStringLiteral("ATI\nACME"));
    QVERIFY(!speech.sayReplyAgain(2));
    const QStringList lines{QStringLiteral("ATI"), QStringLiteral("ACME"), QStringLiteral("ACME"),
                            QStringLiteral("ATI"), QStringLiteral("ATI")};
    const QList<bool> next{true, true, true, false, false};
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY(speech.sayReplyLine(next[i]));
        QCOMPARE(last().name, lines[i]);
    }
}

// 25,600 bytes a second in pieces of 1280: what was said in the first seconds, then the rate
// every few seconds; a key of the operator's silences the rest of the stream; after a pause
// the next reply is said again.
void TestAccessibleEvents::streamIsSaidByItsRateUntilTheOperatorActs()
{
    using console::ReplySpeech;
    EventLog log;
    QWidget view;
    console::ReplySpeech speech(&view, {});
    const QByteArray piece(1280, 'x');
    const int streamMs = ReplySpeech::streamAfterMs + ReplySpeech::streamGapMs + 500;
    repeatFor(50, streamMs, [&] { speech.received(piece, false); });
    const QList<Told> said = log.of(QAccessible::ObjectShow);
    QString all;
    for (const Told &t : said)
        all += t.name + QLatin1Char('|');
    // At most once a second while it is young, then once every few seconds.
    QVERIFY2(said.size() >= 2 && said.size() <= ReplySpeech::streamAfterMs / ReplySpeech::gapMs + 2,
             qPrintable(all));
    const QRegularExpressionMatch rate =
        QRegularExpression(QStringLiteral("^идет прием, байт в секунду: (\\d+)$"))
            .match(said.last().name);
    QVERIFY2(rate.hasMatch(), qPrintable(all));
    QVERIFY2(rate.captured(1).toInt() > 12800 && rate.captured(1).toInt() < 38400, qPrintable(all));

    QKeyEvent key(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &key);
    const qsizetype before = log.of(QAccessible::ObjectShow).size();
    repeatFor(50, ReplySpeech::streamGapMs + 500, [&] { speech.received(piece, false); });
    QCOMPARE(log.of(QAccessible::ObjectShow).size(), before);

    QTest::qWait(ReplySpeech::quietMs + 100);
    speech.received("OK\r\n", false);
    QTRY_COMPARE(log.of(QAccessible::ObjectShow).size(), before + 1);
    QCOMPARE(log.of(QAccessible::ObjectShow).last().name, QStringLiteral("OK"));
}

QTEST_MAIN(TestAccessibleEvents)
#include "tst_accessibleevents.moc"
