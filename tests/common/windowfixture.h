// SPDX-License-Identifier: GPL-3.0-or-later
// WindowOnPty: the terminal's window over a temporary ports folder in which COM1 and COM2 lead
// to pseudo-terminals, the set-up every window-level test starts from. Tests derive from it.
#pragma once

#include "tests/common/ptypair.h"

#include <QString>
#include <memory>

namespace serial {
class ModemLineCalls;
}
class TForm1;
namespace Ui {
class TForm1;
}

class WindowOnPty
{
public:
    enum class Wait { Exposed, Active };

    WindowOnPty();
    ~WindowOnPty();
    WindowOnPty(const WindowOnPty &) = delete;
    WindowOnPty &operator=(const WindowOnPty &) = delete;

    // Makes the folder and the two pairs, links COM1 and COM2 to their slaves, then creates the
    // form and shows it. modemLineCalls, when given, is installed on CPDrv before the window shows
    // (pseudo-terminals refuse the real calls). False, with startError(), if any step failed.
    bool start(serial::ModemLineCalls *modemLineCalls = nullptr, Wait wait = Wait::Exposed);
    QString startError() const { return startError_; }
    // Closes the window as the operator would, then drops the form, the pairs and the folder.
    void stop();

    TForm1 &form() { return *form_; }
    Ui::TForm1 &ui();
    PtyPair &com1() { return *com1_; }
    PtyPair &com2() { return *com2_; }
    ScopedPortsFolder &ports() { return *ports_; }

    // Connects and disconnects the way the operator does; connectPort() says whether the port
    // is open afterwards.
    bool connectPort();
    void disconnectPort();
    // The receive log as the operator reads it.
    QString logText();

private:
    bool fail(const QString &why);

    std::unique_ptr<ScopedPortsFolder> ports_;
    std::unique_ptr<PtyPair> com1_;
    std::unique_ptr<PtyPair> com2_;
    std::unique_ptr<TForm1> form_;
    QString startError_;
};
