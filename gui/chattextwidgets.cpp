// Restricted documents and text-only clipboard data for the chat window's two text widgets.
#include "chattextwidgets.h"

#include "CRestrictedTextDocument.h"

#include <QMimeData>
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
    : QTextBrowser(parent)
{
    setDocument(new CRestrictedTextDocument(this));
}

QMimeData* ChatHistoryView::createMimeDataFromSelection() const
{
    return textOnly(textCursor());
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
