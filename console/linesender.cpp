// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/linesender.h"

#include "codec/render.h"
#include "codec/txparse.h"
#include "console/inputhold.h"
#include "serial/CPDrv.h"

#include <QCoreApplication>
#include <string_view>
#include <utility>

namespace console {

namespace {

// Up to this length every failing byte has a box of its own.
constexpr qsizetype boxPerByteLineLimit = 255;

} // namespace

PreparedSend prepareOutgoing(QByteArrayView line, bool hexMode, bool duplicate)
{
    const std::string_view text(line.data(), size_t(line.size()));
    if (hexMode)
        ParseHexLine(text);
    else
        ParseEscapedLine(text);

    PreparedSend out;
    out.bytes = QByteArray(reinterpret_cast<const char *>(TxBuf.data()), qsizetype(TxCount));
    const std::string_view bytes(out.bytes.constData(), size_t(out.bytes.size()));
    out.echo = codec::echoLine(codec::renderBytes(
        bytes, hexMode ? codec::ByteView::Hex : codec::ByteView::Char, duplicate));
    return out;
}

LineSender::LineSender(QWidget *window, TCommPortDriver &port, SendWindow shows)
    : window_(window), port_(port), shows_(std::move(shows))
{
    port_.setWaitHook([this] { return wait(); });
}

LineSender::~LineSender()
{
    port_.setWaitHook({});
}

void LineSender::send(const QByteArray &bytes)
{
    const bool endAtFirstFailure = bytes.size() > boxPerByteLineLimit;
    holdInputWhile([&] {
        for (const char b : bytes) {
            if (stopRequested())
                break;
            if (!SendByteChecked(static_cast<unsigned char>(b)) && endAtFirstFailure)
                break;
        }
        if (lost_)
            shows_.deviceLost();
    });
}

void LineSender::holdInputWhile(const std::function<void()> &work)
{
    lost_ = false;
    closeRequested_ = false;
    hold_ = std::make_unique<InputHold>(window_);
    work();
    hold_.reset();
}

bool LineSender::keepDeviceLoss()
{
    if (!hold_)
        return false;
    lost_ = true;
    return true;
}

bool LineSender::keepCloseRequest()
{
    if (!hold_)
        return false;
    closeRequested_ = true;
    return true;
}

bool LineSender::takeCloseRequest()
{
    return std::exchange(closeRequested_, false);
}

bool LineSender::SendByteChecked(unsigned char b)
{
    if (!port_.IsOpen()) {
        shows_.notConnected();
        return false;
    }
    if (port_.WriteByte(b)) {
        shows_.byteSent();
        return true;
    }
    // Stopped by Esc, or the device went away: no byte was refused.
    if (!stopRequested())
        shows_.byteRefused();
    return false;
}

bool LineSender::stopRequested() const
{
    return lost_ || (hold_ && hold_->stopRequested());
}

bool LineSender::wait()
{
    if (!hold_)
        return true;
    // Timers (the receive poll, the lamps) and painting go on; the operator's input is held,
    // and the hold also sees Esc.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !stopRequested();
}

} // namespace console
