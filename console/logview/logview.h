// SPDX-License-Identifier: GPL-3.0-or-later
// LogView: the exchange log. A multi-line text box that never wraps, holding Windows-1251
// bytes in one buffer with line-start offsets, so appending costs only the bytes appended
// and a frame paints only the visible lines and columns, however long a line grows.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QByteArrayView>
#include <memory>

class QMenu;

namespace console {

class LogModel;

class LogView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    // Adds a line: on an empty log or one ending in CR LF, line + CR LF is appended;
    // otherwise CR LF + line, with no break after it. The caret ends after the added text,
    // scrolled into view.
    void addLine(QByteArrayView line);
    // Appends text at the very end with no line break; afterwards the caret is at the start
    // of the log and its first lines are in view.
    void appendText(QByteArrayView text);
    void clear();
    // Replaces the whole text; the caret goes to the start.
    void setText(QByteArrayView text);

    // The whole text, as bytes.
    QByteArray text() const;
    // The same without a copy; valid until the next change of the text.
    QByteArrayView textView() const;
    // Replaces the bytes [start, end) with bytes, as an edit would (read-only or not); the
    // caret ends after them.
    void replaceRange(qsizetype start, qsizetype end, QByteArrayView bytes);
    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // Lines, counting the (possibly empty) one after the last CR LF; an empty log has 1.
    qsizetype lineCount() const;

    // The caret as a byte offset into text().
    qsizetype caretPosition() const;
    void setCaretPosition(qsizetype pos, bool keepAnchor = false);
    // The caret's line and column (0-based, in characters).
    qsizetype caretLine() const;
    qsizetype caretColumn() const;
    // First visible line and first visible column.
    qsizetype firstVisibleLine() const;
    qsizetype firstVisibleColumn() const;
    // Lines and columns that fit whole in the viewport.
    qsizetype visibleLineCount() const;
    qsizetype visibleColumnCount() const;
    // Scrolls as little as needed for the character at pos (or the caret) to be in view.
    void ensureVisible(qsizetype pos);
    void ensureCaretVisible();

    // Where line starts (byte offset), how many characters it holds (its CR LF not
    // counted), and which line holds a position.
    qsizetype lineStart(qsizetype line) const;
    qsizetype lineLength(qsizetype line) const;
    qsizetype lineOfPosition(qsizetype pos) const;
    qsizetype longestLineLength() const;
    // The cell of the character at pos, in viewport coordinates, and the position nearest to
    // a viewport point.
    QRect characterRect(qsizetype pos) const;
    qsizetype positionAt(const QPoint &viewportPoint) const;

    bool hasSelection() const;
    QByteArray selectedText() const;
    qsizetype selectionStart() const;
    qsizetype selectionEnd() const;
    void setSelection(qsizetype start, qsizetype end);

    // Keeps columns characters in view across the viewport's width: the face gets smaller, by
    // whole pixels and down to leastFittedPixels, until they fit; the face the view has now is
    // the largest it takes. For a narrow box of known lines; 0 (the default) keeps the face.
    void setFittedColumns(qsizetype columns);
    static constexpr int leastFittedPixels = 7;

    // A read-only box still lets the operator select, copy and scroll.
    void setReadOnly(bool ro);
    bool isReadOnly() const;

    // The text with its caret and selection, for what reads the log beside the view.
    const LogModel &model() const;

    // Bytes of memory held for the text and its line index.
    qsizetype memoryUsage() const;

    // The menu the view shows on a right click; the caller owns it.
    QMenu *createStandardContextMenu();

public slots:
    void selectAll();
    void copy();
    void cut();
    void paste();
    // Removes the selected text (the context menu's "Удалить").
    void deleteSelection();

signals:
    void textChanged();

protected:
    // Painting and scrolling; the timers blink the caret, scroll a drag and tell a screen
    // reader of appended text; a font change remeasures the cells.
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent *event) override;
    void changeEvent(QEvent *event) override;

    // Keys and composed text; event() keeps the box's own keys from the window's shortcuts.
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

    // Selecting, scrolling and the menu with the mouse.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace console
