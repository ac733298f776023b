// The chat window's history view and input box: text widgets that hold peer HTML.
#pragma once

#include "chathtml.h"

#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUrl>

// Both load nothing but the program's own ":/" resources, and what they hand to the clipboard or a drag is
// HTML and plain text only: Qt's rich-text copy also writes an OpenDocument text, whose writer reads every
// image the text names straight from the file (a FIFO or a device stops the program there).

// The history: each history line is one block, as ChatHtml shows it with its links made, so that no line's
// markup or unclosed direction override reaches another, and the plain-text layout lays out only what is
// shown, however long the history. It holds the lines the contact's history keeps and drops the oldest as
// the history does.
class ChatHistoryView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit ChatHistoryView(QWidget* parent = nullptr);

    // Shows these lines instead of any before, in one step; `startsWithNotice` when the first says that the
    // history dropped older lines.
    void showLines(const QList<ChatHtml::Line>& lines, bool startsWithNotice);
    // Adds lines at the end in one step, dropping the oldest past the history's cap.
    void appendLines(const QList<ChatHtml::Line>& lines);
    qsizetype lineCount() const { return lines; }

Q_SIGNALS:
    // A left click on a link, as a text browser reports it; the view itself never follows one.
    void anchorClicked(const QUrl& link);

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dropOldest(bool keepTopLine);

    qsizetype lines = 0;
    bool headNotice = false;
    QString pressedAnchor;
};

class ChatInputEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit ChatInputEdit(QWidget* parent = nullptr);

protected:
    QMimeData* createMimeDataFromSelection() const override;
};
