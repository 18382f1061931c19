// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows of the connection's state: which controls the operator may use, where
// the focus goes when a control is taken away, and what the status label's tooltip says of the
// last connect.
#pragma once

class QLabel;
class TCommPortDriver;

namespace Ui {
class TForm1;
}

// The six selectors and «Соединить» only while disconnected; «Разъединить» and the DTR/RTS
// selectors only while connected. After a connect the focus goes to the send field (or to
// «Разъединить» when the exchange page is not shown); after a disconnect or a loss to
// «Соединить», when the control that had it is going to be disabled.
void showConnected(Ui::TForm1 &ui, bool connected);

// The DTR/RTS buttons' state when a wait for a lost port began, given back with the port.
struct PendingModemButtons
{
    bool dtr = false;
    bool rts = false;
};

// While a lost port is waited for, the settings stay as while connected, «Разъединить» is the
// way out and the DTR/RTS controls wait with the port; waiting false: as connected again.
void showWaiting(Ui::TForm1 &ui, bool waiting, PendingModemButtons &pending);

// After a connect: what the open could not make sure of and what the port's form leaves to the
// server, on the status label and on the DTR and RTS buttons, and one line on standard error.
void showOpenCaveat(Ui::TForm1 &ui, const TCommPortDriver &port);

// Why the last connect failed, or that the device was lost: the status label's tooltip and one
// line on standard error.
void showPortFailure(QLabel *status, const TCommPortDriver &port);

// A line on standard error, at once.
void logLine(const char *line);
