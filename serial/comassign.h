// SPDX-License-Identifier: GPL-3.0-or-later
// COM numbers for USB adapters: an adapter that udev names in the by-id folder gets, the first
// time it is seen, the lowest free number from COM3 up, kept as a link in the ports folder.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace serial {

// COM1 and COM2 stay for the machine's own ports unless the user links them.
constexpr int firstAdapterCom = 3;
constexpr int lastCom = 16;

// An entry COMn of the ports folder: its target and the device that target leads to now (empty
// when it leads nowhere).
struct ComEntry
{
    int com = 0;
    QString target;
    QString device;
};

// An adapter's by-id link (absolute path) and the device it leads to now.
struct AdapterLink
{
    QString link;
    QString device;
};

struct ComAssignment
{
    QList<ComEntry> added;  // new entries, in the order of the adapters given
    QStringList unnumbered; // links of the adapters that found no free number
};

// Which adapters have no entry yet (no entry leads to their link, nor to the device their link
// leads to) and which free numbers from COM3 to COM16 they get, lowest first, in the order given.
// Existing entries are never changed.
ComAssignment assignComNumbers(const QList<ComEntry> &entries, const QList<AdapterLink> &adapters);

// One item of the COM list as it maps now.
struct ComItem
{
    int com = 0;
    QString target;          // what COMn maps to
    QString device;          // where that leads now; empty when it is absent
    QString adapter;         // the adapter's by-id name, for an adapter
    bool forThisRun = false; // the number lasts only until the program ends
};

struct ComMap
{
    QList<ComItem> items;   // COM1 to COM16
    QStringList unnumbered; // by-id names of the adapters left without a number
};

// Numbers the adapters seen for the first time and writes their links into the ports folder (a
// folder that cannot be written keeps them for this run, said once on standard error), then
// returns what every COM item maps to. Reads two small folders: cheap enough for every opening
// of the COM list.
ComMap updateComNumbers();

// The tooltip and accessible description of item index (0 for COM1): the device, whether it is
// present now, and for an adapter its by-id name.
QString comItemDescription(const ComMap &map, int index);

} // namespace serial
