// SPDX-License-Identifier: GPL-3.0-or-later
// The log view's input: keys, mouse, wheel, input methods, the clipboard and the context menu,
// each turned into a caret move or an edit of the model.
#include "console/logview/logview.h"

#include "codec/cp1251.h"
#include "console/logview/internals.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

namespace console {

namespace {

// Mouse drag beyond the viewport scrolls at this pace.
constexpr int autoScrollMs = 50;
// Input methods get at most this much of the caret's line either side of it.
constexpr qsizetype surroundingChars = 256;

} // namespace

void LogView::Private::dragTo(const QPoint &pos)
{
    lastMousePos = pos;
    moveCaret(q->positionAt(pos), true);
    if (q->viewport()->rect().contains(pos))
        autoScrollTimer.stop();
    else if (!autoScrollTimer.isActive())
        autoScrollTimer.start(autoScrollMs, q);
}

void LogView::selectAll()
{
    d->select({0, d->model.size()});
}

void LogView::copy()
{
    if (!hasSelection())
        return;
    QGuiApplication::clipboard()->setText(d->selectedString());
}

void LogView::cut()
{
    if (d->readOnly || !hasSelection())
        return;
    copy();
    deleteSelection();
}

void LogView::paste()
{
    if (d->readOnly)
        return;
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        d->insertTyped(text);
}

void LogView::deleteSelection()
{
    if (hasSelection())
        d->erase(d->model.selection());
}

QMenu *LogView::createStandardContextMenu()
{
    auto *menu = new QMenu(this);
    auto add = [&](const QString &text, QKeySequence::StandardKey key, bool enabled,
                   void (LogView::*slot)(), const char *name) {
        QAction *a = menu->addAction(text);
        if (key != QKeySequence::UnknownKey)
            a->setText(text + QLatin1Char('\t') +
                       QKeySequence(key).toString(QKeySequence::NativeText));
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, slot);
    };
    const bool sel = hasSelection();
    const bool rw = !d->readOnly;
    const QClipboard *cb = QGuiApplication::clipboard();
    add(QStringLiteral("Вырезать"), QKeySequence::Cut, rw && sel, &LogView::cut, "cut");
    add(QStringLiteral("Копировать"), QKeySequence::Copy, sel, &LogView::copy, "copy");
    add(QStringLiteral("Вставить"), QKeySequence::Paste, rw && !cb->text().isEmpty(),
        &LogView::paste, "paste");
    add(QStringLiteral("Удалить"), QKeySequence::UnknownKey, rw && sel, &LogView::deleteSelection,
        "delete");
    menu->addSeparator();
    add(QStringLiteral("Выделить все"), QKeySequence::SelectAll, d->model.size() > 0,
        &LogView::selectAll, "selectAll");
    return menu;
}

// ---------------------------------------------------------------------------------------------

bool LogView::event(QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the box handles itself must not fire the window's shortcuts.
        auto *ke = static_cast<QKeyEvent *>(e);
        const Qt::KeyboardModifiers mods =
            ke->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        bool ours = ke == QKeySequence::Copy || ke == QKeySequence::SelectAll;
        if (!d->readOnly)
            ours = ours || ke == QKeySequence::Cut || ke == QKeySequence::Paste;
        switch (ke->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            ours = ours || mods == Qt::NoModifier || mods == Qt::ControlModifier;
            break;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            ours =
                ours || (!d->readOnly && (mods == Qt::NoModifier || mods == Qt::ControlModifier));
            break;
        default: {
            const QString t = ke->text();
            ours = ours || (!d->readOnly && !t.isEmpty() && t.at(0).unicode() >= 0x20 &&
                            !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)));
        }
        }
        if (ours) {
            ke->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void LogView::keyPressEvent(QKeyEvent *e)
{
    d->flushScrollBars();
    if (e == QKeySequence::SelectAll)
        return selectAll();
    if (e == QKeySequence::Copy)
        return copy();
    if (e == QKeySequence::Cut)
        return cut();
    if (e == QKeySequence::Paste)
        return paste();

    LogModel &m = d->model;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool alt = e->modifiers() & (Qt::AltModifier | Qt::MetaModifier);
    const qsizetype line = m.caretLine();
    auto vertical = [&](qsizetype toLine) { d->moveCaret(m.verticalTarget(toLine), shift, true); };

    if (!alt) {
        switch (e->key()) {
        case Qt::Key_Left: {
            // One back from the end of a line break lands inside it; moveCaret steps over.
            qsizetype to = m.caret() - 1;
            if (ctrl)
                to = m.wordLeft(m.caret());
            else if (!shift && m.hasSelection())
                to = m.selectionStart();
            return d->moveCaret(to, shift);
        }
        case Qt::Key_Right: {
            qsizetype to = m.nextPosition(m.caret());
            if (ctrl)
                to = m.wordRight(m.caret());
            else if (!shift && m.hasSelection())
                to = m.selectionEnd();
            return d->moveCaret(to, shift);
        }
        case Qt::Key_Up:
            if (ctrl)
                break;
            return vertical(line - 1);
        case Qt::Key_Down:
            if (ctrl)
                break;
            return vertical(line + 1);
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            if (ctrl)
                break;
            const qsizetype page = visibleLineCount();
            const qsizetype step = e->key() == Qt::Key_PageUp ? -page : page;
            QScrollBar *v = verticalScrollBar();
            v->setValue(clampToInt(v->value() + step));
            return vertical(line + step);
        }
        case Qt::Key_Home:
            return d->moveCaret(ctrl ? 0 : m.buffer().lineStart(line), shift);
        case Qt::Key_End:
            return d->moveCaret(ctrl ? m.size() : m.lineEnd(line), shift);
        case Qt::Key_Backspace:
            if (shift && !ctrl)
                break;
            return d->erase(m.backwardDeletion(ctrl));
        case Qt::Key_Delete:
            if (shift)
                break;
            return d->erase(m.forwardDeletion(ctrl));
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (d->readOnly || ctrl)
                break;
            d->edit(m.selectionStart(), m.selectionEnd(), QByteArrayView("\r\n", 2));
            return;
        default:
            break;
        }
    }
    const QString t = e->text();
    if (!ctrl && !alt && !t.isEmpty() && t.at(0).unicode() >= 0x20 && t.at(0).unicode() != 0x7F) {
        if (!d->readOnly)
            d->insertTyped(t);
        return;
    }
    e->ignore();
}

void LogView::inputMethodEvent(QInputMethodEvent *e)
{
    if (!d->readOnly && !e->commitString().isEmpty())
        d->insertTyped(e->commitString());
    e->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const LogModel &m = d->model;
    const qsizetype line = m.caretLine();
    // A window of the caret's line: the line itself may be a hundred million characters.
    const qsizetype from = std::max(m.buffer().lineStart(line), m.caret() - surroundingChars);
    const qsizetype to = std::min(m.lineEnd(line), m.caret() + surroundingChars);
    switch (query) {
    case Qt::ImEnabled:
        return !d->readOnly;
    case Qt::ImHints:
        return int(Qt::ImhMultiLine | Qt::ImhNoPredictiveText);
    case Qt::ImCursorRectangle: {
        const QRect c = characterRect(m.caret());
        return QRect(c.left(), c.top(), 1, c.height());
    }
    case Qt::ImFont:
        return font();
    case Qt::ImSurroundingText:
        return codec::decode(m.slice({from, to}));
    case Qt::ImCursorPosition:
        return int(m.caret() - from);
    case Qt::ImAnchorPosition:
        return int(std::clamp(m.anchor(), from, to) - from);
    case Qt::ImCurrentSelection:
        return d->selectedString();
    case Qt::ImReadOnly:
        return d->readOnly;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogView::mousePressEvent(QMouseEvent *e)
{
    d->flushScrollBars();
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const QPoint pos = e->position().toPoint();
    d->moveCaret(positionAt(pos), e->modifiers() & Qt::ShiftModifier);
    d->selecting = true;
    d->lastMousePos = pos;
}

void LogView::mouseMoveEvent(QMouseEvent *e)
{
    if (!d->selecting || !(e->buttons() & Qt::LeftButton))
        return;
    d->dragTo(e->position().toPoint());
}

void LogView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    d->selecting = false;
    d->autoScrollTimer.stop();
    QClipboard *cb = QGuiApplication::clipboard();
    if (hasSelection() && cb->supportsSelection())
        cb->setText(d->selectedString(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    d->select(d->model.wordToSelect(positionAt(e->position().toPoint())));
}

void LogView::wheelEvent(QWheelEvent *e)
{
    d->flushScrollBars();
    const int linesPerNotch = QApplication::wheelScrollLines();
    QPointF lines;
    if (!e->pixelDelta().isNull()) {
        lines = QPointF(e->pixelDelta().x() / d->painter.cellWidth(),
                        qreal(e->pixelDelta().y()) / d->painter.lineHeight());
    } else {
        // A notch is 120; sideways it moves twice as many columns as it moves lines.
        lines = QPointF(e->angleDelta().x() * 2.0 * linesPerNotch / 120.0,
                        e->angleDelta().y() * qreal(linesPerNotch) / 120.0);
    }
    if ((e->modifiers() & Qt::ShiftModifier) && lines.x() == 0)
        lines = QPointF(lines.y() * 2, 0);
    d->wheelLines += lines.y();
    d->wheelColumns += lines.x();
    const qsizetype dy = qsizetype(d->wheelLines);
    const qsizetype dx = qsizetype(d->wheelColumns);
    d->wheelLines -= qreal(dy);
    d->wheelColumns -= qreal(dx);
    QScrollBar *v = verticalScrollBar();
    QScrollBar *h = horizontalScrollBar();
    // Wheel up (positive) shows earlier lines; wheel left (positive x) earlier columns.
    if (dy)
        v->setValue(clampToInt(v->value() - dy));
    if (dx)
        h->setValue(clampToInt(h->value() - dx));
    e->accept();
}

void LogView::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

} // namespace console
