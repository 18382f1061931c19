// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/receiver.h"

#include "codec/render.h"
#include "console/accessible/replyspeech.h"
#include "console/backdroplabel.h"
#include "console/logview/logview.h"

#include <QAbstractButton>
#include <string_view>

QByteArray RxData;
qint64 RxTotal = 0;

namespace console {

Receiver::Receiver(const ReceiveControls &controls)
    : controls_(controls), speech_(new ReplySpeech(controls.log, [c = controls] {
          // The count, with each reply, while counting is on.
          return c.counting->isChecked() ? QStringLiteral("счетчик: %1").arg(c.count->text())
                                         : QString();
      }))
{
}

bool Receiver::take(const char *data, int size)
{
    RxData = data && size > 0 ? QByteArray(data, size) : QByteArray();
    return !RxData.isEmpty();
}

void Receiver::ShowReceived()
{
    // The whole chunk goes in with one append: the log ends as if each piece had been
    // appended in turn, at a fraction of the cost.
    const bool sym = controls_.charView->isChecked();
    const std::string shown = codec::renderBytes(
        std::string_view(RxData.constData(), size_t(RxData.size())),
        sym ? codec::ByteView::Char : codec::ByteView::Hex,
        sym ? controls_.charDuplicate->isChecked() : controls_.hexDuplicate->isChecked());
    controls_.log->appendText(shown);
    if (controls_.counting->isChecked()) {
        RxTotal += RxData.size();
        controls_.count->setText(QString::number(RxTotal));
    }
    speech_->received(RxData, !sym);
}

void Receiver::resetCount()
{
    controls_.count->setText(QStringLiteral("0"));
    RxTotal = 0;
}

} // namespace console
