// Accessibility of LogView: its text, caret and selection through Qt's text interfaces, so a
// screen reader can read the log and set its text.
#pragma once

// Registers the factory that gives every LogView its accessible interface; safe to call
// more than once.
void installLogViewAccessibility();
