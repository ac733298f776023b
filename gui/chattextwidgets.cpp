// The chat history as one block per line with the history's cap, link clicks, and text-only clipboard data.
#include "chattextwidgets.h"

#include "CRestrictedTextDocument.h"
#include "CUser.h"
#include "chathtml.h"

#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

namespace {
QMimeData* textOnly(const QTextCursor& selection)
{
    const QTextDocumentFragment fragment(selection);
    auto* data = new QMimeData;
    data->setHtml(fragment.toHtml());
    data->setText(fragment.toPlainText());
    return data;
}
} // namespace

ChatHistoryView::ChatHistoryView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    auto* history = new CRestrictedTextDocument(this);
    history->setDocumentLayout(new QPlainTextDocumentLayout(history));
    // Nothing is ever undone here, and an undo stack would keep every line ever shown.
    history->setUndoRedoEnabled(false);
    setDocument(history);
    // Selectable by the mouse (select-all and copy keys included), with no text cursor shown.
    setReadOnly(true);
}

void ChatHistoryView::showLines(const QList<ChatHtml::Line>& all, bool startsWithNotice)
{
    clear();
    lines = 0;
    headNotice = startsWithNotice;
    appendLines(all);
}

void ChatHistoryView::appendLines(const QList<ChatHtml::Line>& added)
{
    if (added.isEmpty())
        return;
    const QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    // One edit: the layout hears of the whole change once. Begun first, so that placing the cursor lays out
    // no block to find the cursor's x.
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (const ChatHtml::Line& line : added) {
        if (lines > 0)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        ChatHtml::insert(cursor, line);
        ++lines;
    }
    cursor.endEditBlock();
    // Apart from the lines added below, so that the layout hears of two small changes, not of one over all.
    dropOldest(!atEnd);
}

void ChatHistoryView::dropOldest(bool keepTopLine)
{
    const int first = headNotice ? 1 : 0;
    const qsizetype excess = lines - first - CUser::MaxHistoryLines;
    if (excess <= 0)
        return;
    // Scrolled up, the line at the top of the view stays there, as far into it as it was; at the end, the
    // view stays at the end.
    QScrollBar* bar = verticalScrollBar();
    const QTextBlock top = firstVisibleBlock();
    const int topNumber = top.blockNumber();
    const int intoTop = bar->value() - top.firstLineNumber();

    QTextCursor oldest(document());
    oldest.beginEditBlock();
    oldest.setPosition(document()->findBlockByNumber(first).position());
    oldest.setPosition(
        document()->findBlockByNumber(int(first + excess)).position(), QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
    int removed = int(excess);
    if (!headNotice) {
        // As the contact's history does: one notice at the head says that older lines were dropped.
        oldest.insertBlock(QTextBlockFormat(), QTextCharFormat());
        oldest.movePosition(QTextCursor::Start);
        ChatHtml::insert(oldest, ChatHtml::shownLine(CUser::olderLinesDroppedNotice()));
        headNotice = true;
        --removed;
    }
    oldest.endEditBlock();
    lines -= removed;
    if (keepTopLine && topNumber >= first + excess)
        bar->setValue(document()->findBlockByNumber(topNumber - removed).firstLineNumber() + intoTop);
}

QMimeData* ChatHistoryView::createMimeDataFromSelection() const
{
    return textOnly(textCursor());
}

void ChatHistoryView::mousePressEvent(QMouseEvent* event)
{
    pressedAnchor = event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    QPlainTextEdit::mousePressEvent(event);
}

void ChatHistoryView::mouseMoveEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseMoveEvent(event);
    const bool overLink = !anchorAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void ChatHistoryView::mouseReleaseEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    const QString anchor = std::exchange(pressedAnchor, QString());
    // A drag that selected text is no click on the link it began on.
    if (event->button() == Qt::LeftButton && !anchor.isEmpty() && !textCursor().hasSelection()
        && anchorAt(event->position().toPoint()) == anchor)
        Q_EMIT anchorClicked(QUrl(anchor));
}

ChatInputEdit::ChatInputEdit(QWidget* parent)
    : QTextEdit(parent)
{
    setDocument(new CRestrictedTextDocument(this));
}

QMimeData* ChatInputEdit::createMimeDataFromSelection() const
{
    return textOnly(textCursor());
}
