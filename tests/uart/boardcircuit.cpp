// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/uart/boardcircuit.h"

BoardEffect esp32DevKit(Lines from, const QList<Lines> &steps)
{
    const auto enLow = [](Lines l) { return l.rts && !l.dtr; };
    const auto io0Low = [](Lines l) { return l.dtr && !l.rts; };
    bool inReset = enLow(from), wasReset = false, download = false;
    for (const Lines &l : steps) {
        if (enLow(l)) {
            inReset = true;
            wasReset = true;
        } else if (inReset) {
            inReset = false;
            download = io0Low(l); // sampled as EN rises
        }
    }
    const Lines last = steps.isEmpty() ? from : steps.last();
    BoardEffect e;
    e.io0Low = io0Low(last);
    e.outcome = inReset     ? BoardOutcome::HeldInReset
                : !wasReset ? BoardOutcome::KeepsRunning
                : download  ? BoardOutcome::Download
                            : BoardOutcome::Resets;
    return e;
}

BoardEffect arduinoUno(Lines from, const QList<Lines> &steps)
{
    BoardEffect e;
    Lines before = from;
    for (const Lines &l : steps) {
        if (l.dtr && !before.dtr)
            e.outcome = BoardOutcome::Resets;
        before = l;
    }
    return e;
}

QString effectText(const BoardEffect &effect)
{
    QString text;
    switch (effect.outcome) {
    case BoardOutcome::KeepsRunning:
        text = QStringLiteral("keeps running");
        break;
    case BoardOutcome::Resets:
        text = QStringLiteral("resets");
        break;
    case BoardOutcome::Download:
        text = QStringLiteral("download mode");
        break;
    case BoardOutcome::HeldInReset:
        text = QStringLiteral("held in reset");
        break;
    }
    if (effect.io0Low)
        text += QStringLiteral(", IO0 low");
    return text;
}
