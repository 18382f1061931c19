// SPDX-License-Identifier: GPL-3.0-or-later
// The COM list's item hints: each item's tooltip and accessible description name the device it
// maps to, whether it is present and which adapter it is.
#pragma once

class QComboBox;
class QString;

// Links and adapters may change at any time, so this numbers new adapters first.
void refreshComToolTips(QComboBox *list);

// Adds a line to item index's hint, until the next refresh: what the open port learned at its
// connect (whose certificate was checked). The list stays closed while a port is open.
void addComItemNote(QComboBox *list, int index, const QString &note);

// Refreshes the hints now and each time the list opens, so an adapter plugged in while the
// program runs has its number, and its item says so, by the time the operator looks.
void watchComList(QComboBox *list);
