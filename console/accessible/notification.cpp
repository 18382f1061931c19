// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/notification.h"

#include "console/accessible/events.h"
#include "console/accessible/factory.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QLabel>
#include <QRegularExpression>

namespace console {

namespace {

// The label's text that the spoken form was given for, and the spoken form.
constexpr const char *spokenForProperty = "comterm.spokenFor";
constexpr const char *spokenProperty = "comterm.spoken";
// The announcer that tells of the label.
constexpr const char *announcerName = "comterm.announcer";

class LabelNotificationAccessible : public QAccessibleWidget
{
public:
    explicit LabelNotificationAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const auto *label = static_cast<QLabel *>(widget());
            const QString spoken = label->property(spokenProperty).toString();
            if (!spoken.isEmpty() && label->property(spokenForProperty).toString() == label->text())
                return spoken;
            return label->text().trimmed();
        }
        if (t == QAccessible::Description) {
            // The reason a connect failed names the port as the program writes it; a
            // synthesizer reads its quotes and backslashes one by one.
            static const QRegularExpression portName(QStringLiteral(R"re("\\\\\.\\(COM\d+)")re"));
            return QAccessibleWidget::text(t).replace(portName, QStringLiteral("\\1"));
        }
        return QAccessibleWidget::text(t);
    }
};

// The window's own interface, as Qt made it (Qt's bridge names the window's path after it), but
// told inactive while an interrupt is sent.
constexpr const char *inactiveProperty = "comterm.toldInactive";
QAccessible::Role windowRole = QAccessible::Client;

class InterruptibleWindowAccessible : public QAccessibleWidget
{
public:
    explicit InterruptibleWindowAccessible(QWidget *window) : QAccessibleWidget(window, windowRole)
    {
    }

    // Qt's bridge tells a change of activity only of a window: while it is told, this is one.
    QAccessible::Role role() const override
    {
        return toldInactive() ? QAccessible::Window : windowRole;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (toldInactive())
            s.active = false;
        return s;
    }

private:
    bool toldInactive() const { return widget()->property(inactiveProperty).toBool(); }
};

class AnnouncerAccessible;

// What an announcer says, as a label: Orca shows a notification on a braille display only
// through the labels inside it, and speaks them in place of a name. One label for the text and
// the detail: Orca passed over a second one.
class AnnouncerPartAccessible : public QAccessibleInterface
{
public:
    explicit AnnouncerPartAccessible(Announcer *announcer) : announcer_(announcer) {}

    bool isValid() const override { return announcer_ != nullptr; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(announcer_);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = text(QAccessible::Name).isEmpty();
        return s;
    }
    QRect rect() const override { return {}; }
    void setText(QAccessible::Text, const QString &) override {}
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return {};
        // The detail follows the text after a pause, and apart from it in braille.
        if (announcer_->detail().isEmpty())
            return announcer_->text();
        return announcer_->text() + QStringLiteral(", ") + announcer_->detail();
    }

private:
    Announcer *announcer_;
};

class AnnouncerAccessible : public QAccessibleObject
{
public:
    explicit AnnouncerAccessible(Announcer *announcer)
        : QAccessibleObject(announcer), part_(new AnnouncerPartAccessible(announcer))
    {
        QAccessible::registerAccessibleInterface(part_);
    }
    ~AnnouncerAccessible() override
    {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(part_));
    }

    Announcer *announcer() const { return static_cast<Announcer *>(object()); }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(announcer()->about());
    }
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int i) const override { return i == 0 ? part_ : nullptr; }
    int indexOfChild(const QAccessibleInterface *iface) const override
    {
        return iface == part_ ? 0 : -1;
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = announcer()->text().isEmpty();
        return s;
    }
    // The text is its label's: a name or a description too would be said twice (Orca speaks a
    // description after the labels). The detail is kept apart only as help, which no reader
    // speaks.
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Help ? announcer()->detail() : QString();
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }

private:
    QAccessibleInterface *part_;
};

} // namespace

void installSpeechInterrupt(QWidget *window)
{
    if (QAccessibleInterface *own = QAccessible::queryAccessibleInterface(window))
        windowRole = own->role();
    installAccessibleInterfaceOn<QWidget, InterruptibleWindowAccessible>(window);
}

void interruptSpeech(QWidget *window)
{
    if (!accessibleEvents::active() || !window->isActiveWindow())
        return;
    // The bridge reads the state as it sends the event: «inactive», which stops the reader, then
    // active again, as the window still is.
    QAccessible::State changed;
    changed.active = true;
    window->setProperty(inactiveProperty, true);
    QAccessibleStateChangeEvent inactive(window, changed);
    accessibleEvents::send(inactive);
    window->setProperty(inactiveProperty, false);
}

void installNotificationAccessibility(QLabel *label)
{
    installAccessibleInterfaceOn<QLabel, LabelNotificationAccessible>(label);
    // The label is read as it stands when explored; what is told of it goes through an
    // announcer, whose labels a reader also shows in braille.
    auto *announcer = new Announcer(label);
    announcer->setParent(label);
    announcer->setObjectName(QLatin1String(announcerName));
}

void announceLabel(QLabel *label, const QString &spoken)
{
    label->setProperty(spokenForProperty, label->text());
    label->setProperty(spokenProperty, spoken);
    auto *announcer =
        label->findChild<QObject *>(QLatin1String(announcerName), Qt::FindDirectChildrenOnly);
    if (!announcer || !accessibleEvents::active())
        return;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
    static_cast<Announcer *>(announcer)->say(iface->text(QAccessible::Name),
                                             iface->text(QAccessible::Description));
}

void Announcer::registerInterface()
{
    // No class of the program's own: the interface is made here, once, and registered, so Qt's
    // bridge finds it by its id as it finds a widget's.
    QAccessible::registerAccessibleInterface(new AnnouncerAccessible(this));
}

void Announcer::say(const QString &text, const QString &detail)
{
    text_ = text;
    detail_ = detail;
    if (!accessibleEvents::active() || text.isEmpty())
        return;
    QAccessibleEvent ev(this, QAccessible::ObjectShow);
    accessibleEvents::send(ev);
}

} // namespace console
