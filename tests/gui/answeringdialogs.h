// Answers the windows' blocking dialogs from queues and records what was asked, instead of showing anything.
#pragma once

#include "dialogs.h"

#include <QList>
#include <QStringList>
#include <functional>

class AnsweringDialogs
{
public:
    struct Box
    {
        QString title;
        QString text;
        QString informativeText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        Qt::WindowModality modality = Qt::NonModal;
        // How the two texts are shown: peer words must not be read as markup.
        Qt::TextFormat textFormat = Qt::AutoText;
        Qt::TextFormat informativeTextFormat = Qt::AutoText;
        const QWidget* parent = nullptr;
    };
    struct FileAsk
    {
        QString kind; // "open", "save" or "directory"
        QString caption;
        QString dir;
        QString filter;
    };

    // Installs itself for as long as it lives.
    AnsweringDialogs();
    ~AnsweringDialogs();
    AnsweringDialogs(const AnsweringDialogs&) = delete;
    AnsweringDialogs& operator=(const AnsweringDialogs&) = delete;

    // Each answer is taken once, in order; `during` runs while the dialog is "open", as events would in its
    // nested loop. A box with no answer queued gets Escape's answer (No, Cancel or its only button); a file
    // dialog gets "" (cancelled), a colour dialog an invalid colour, a font dialog nothing, a dialog
    // Rejected.
    void answerBox(QMessageBox::StandardButton button, std::function<void()> during = {});
    void answerFile(const QString& path, std::function<void()> during = {});
    void answerColor(const QColor& color, std::function<void()> during = {});
    void answerFont(const std::optional<QFont>& font, std::function<void()> during = {});
    void answerDialog(int result, std::function<void()> during = {});

    QList<Box> boxes;
    QList<FileAsk> fileAsks;
    int colorAsks = 0;
    int fontAsks = 0;
    // What each colour and font dialog opened on, in order.
    QList<QColor> colorInitials;
    QList<QFont> fontInitials;
    int dialogAsks = 0;

    bool allAnswersTaken() const;

private:
    template <typename T> struct Answer
    {
        T value;
        std::function<void()> during;
    };
    QList<Answer<QMessageBox::StandardButton>> boxAnswers;
    QList<Answer<QString>> fileAnswers;
    QList<Answer<QColor>> colorAnswers;
    QList<Answer<std::optional<QFont>>> fontAnswers;
    QList<Answer<int>> dialogAnswers;
    Dialogs::Handlers previous;
};
