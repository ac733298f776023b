// The chat window's history view and input box: text widgets that hold peer HTML.
#pragma once

#include <QTextBrowser>
#include <QTextEdit>

// Both load nothing but the program's own ":/" resources, and what they hand to the clipboard or a drag is
// HTML and plain text only: Qt's rich-text copy also writes an OpenDocument text, whose writer reads every
// image the text names straight from the file (a FIFO or a device stops the program there).

class ChatHistoryView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit ChatHistoryView(QWidget* parent = nullptr);

protected:
    QMimeData* createMimeDataFromSelection() const override;
};

class ChatInputEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit ChatInputEdit(QWidget* parent = nullptr);

protected:
    QMimeData* createMimeDataFromSelection() const override;
};
