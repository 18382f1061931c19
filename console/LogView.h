// LogView: the exchange log. A multi-line text box that never wraps, holding Windows-1251
// bytes in one buffer with line-start offsets, so appending costs only the bytes appended
// and a frame paints only the visible lines and columns, however long a line grows.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <memory>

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

    bool hasSelection() const;
    QByteArray selectedText() const;
    qsizetype selectionStart() const;
    qsizetype selectionEnd() const;
    void setSelection(qsizetype start, qsizetype end);

    // A read-only box still lets the operator select, copy and scroll.
    void setReadOnly(bool ro);
    bool isReadOnly() const;

    // Bytes of memory held for the text and its line index.
    qsizetype memoryUsage() const;

public slots:
    void selectAll();
    void copy();
    void cut();
    void paste();

signals:
    void textChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
