// Placeholder until the real view lands: keeps the text, paints nothing.
#include "LogView.h"

#include <QPaintEvent>

struct LogView::Private {
    QByteArray text;
    qsizetype caret = 0;
    bool readOnly = false;
};

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent), d(new Private) {}
LogView::~LogView() = default;
void LogView::addLine(QByteArrayView line)
{
    if (d->text.isEmpty() || d->text.endsWith("\r\n"))
        d->text += line.toByteArray() + "\r\n";
    else
        d->text += "\r\n" + line.toByteArray();
    d->caret = d->text.size();
    emit textChanged();
}
void LogView::appendText(QByteArrayView t)
{
    d->text += t;
    d->caret = 0;
    emit textChanged();
}
void LogView::clear()
{
    d->text.clear();
    d->caret = 0;
    emit textChanged();
}
void LogView::setText(QByteArrayView t)
{
    d->text = t.toByteArray();
    d->caret = 0;
    emit textChanged();
}
QByteArray LogView::text() const { return d->text; }
qsizetype LogView::size() const { return d->text.size(); }
qsizetype LogView::lineCount() const { return d->text.count("\r\n") + 1; }
qsizetype LogView::caretPosition() const { return d->caret; }
void LogView::setCaretPosition(qsizetype pos, bool) { d->caret = pos; }
qsizetype LogView::caretLine() const { return 0; }
qsizetype LogView::caretColumn() const { return 0; }
qsizetype LogView::firstVisibleLine() const { return 0; }
qsizetype LogView::firstVisibleColumn() const { return 0; }
bool LogView::hasSelection() const { return false; }
QByteArray LogView::selectedText() const { return {}; }
qsizetype LogView::selectionStart() const { return d->caret; }
qsizetype LogView::selectionEnd() const { return d->caret; }
void LogView::setSelection(qsizetype, qsizetype) {}
void LogView::setReadOnly(bool ro) { d->readOnly = ro; }
bool LogView::isReadOnly() const { return d->readOnly; }
qsizetype LogView::memoryUsage() const { return d->text.capacity(); }
void LogView::selectAll() {}
void LogView::copy() {}
void LogView::cut() {}
void LogView::paste() {}
void LogView::paintEvent(QPaintEvent *) {}
void LogView::resizeEvent(QResizeEvent *e) { QAbstractScrollArea::resizeEvent(e); }
void LogView::keyPressEvent(QKeyEvent *e) { QAbstractScrollArea::keyPressEvent(e); }
void LogView::inputMethodEvent(QInputMethodEvent *e) { QAbstractScrollArea::inputMethodEvent(e); }
QVariant LogView::inputMethodQuery(Qt::InputMethodQuery q) const
{
    return QAbstractScrollArea::inputMethodQuery(q);
}
void LogView::mousePressEvent(QMouseEvent *e) { QAbstractScrollArea::mousePressEvent(e); }
void LogView::mouseMoveEvent(QMouseEvent *e) { QAbstractScrollArea::mouseMoveEvent(e); }
void LogView::mouseReleaseEvent(QMouseEvent *e) { QAbstractScrollArea::mouseReleaseEvent(e); }
void LogView::mouseDoubleClickEvent(QMouseEvent *e) { QAbstractScrollArea::mouseDoubleClickEvent(e); }
void LogView::wheelEvent(QWheelEvent *e) { QAbstractScrollArea::wheelEvent(e); }
void LogView::contextMenuEvent(QContextMenuEvent *e) { QAbstractScrollArea::contextMenuEvent(e); }
void LogView::focusInEvent(QFocusEvent *e) { QAbstractScrollArea::focusInEvent(e); }
void LogView::focusOutEvent(QFocusEvent *e) { QAbstractScrollArea::focusOutEvent(e); }
void LogView::scrollContentsBy(int dx, int dy) { QAbstractScrollArea::scrollContentsBy(dx, dy); }
