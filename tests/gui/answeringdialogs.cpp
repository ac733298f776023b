// Queued answers for the dialog seam.
#include "answeringdialogs.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace {
// Hands out the oldest queued answer and removes it. The callers below pass a fallback with an
// empty `during`, so an unexpected dialog is answered without running anything.
template <typename T> T take(QList<T>& queue, T fallback)
{
    if (queue.isEmpty())
        return fallback;
    return queue.takeFirst();
}

// What Escape gives: the box's escape button as Qt would choose it for the common button sets.
QMessageBox::StandardButton escapeAnswer(const QMessageBox& box)
{
    const QMessageBox::StandardButtons buttons = box.standardButtons();
    // The order decides when several are present: Yes, No and Cancel give Cancel, while Yes and No
    // give No.
    for (QMessageBox::StandardButton b : { QMessageBox::Cancel, QMessageBox::No, QMessageBox::Close })
        if (buttons & b)
            return b;
    // Compared as a whole set, so Ok counts as the escape button only when it stands alone; Ok
    // with Help, say, falls through to NoButton.
    if (buttons == QMessageBox::Ok)
        return QMessageBox::Ok;
    return QMessageBox::NoButton;
}
} // namespace

// The handlers capture `this`, so the object has to stay at one address until the destructor takes
// them out again; the deleted copy operations keep it there.
AnsweringDialogs::AnsweringDialogs()
{
    Dialogs::Handlers h;
    h.execBox = [this](QMessageBox& box) {
        Box seen;
        seen.title = box.windowTitle();
        seen.text = box.text();
        seen.informativeText = box.informativeText();
        seen.icon = box.icon();
        seen.buttons = box.standardButtons();
        seen.defaultButton
            = box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::NoButton;
        seen.modality = box.windowModality();
        seen.textFormat = box.textFormat();
        // The label is found by the object name Qt gives it. A box without informative text may
        // have none, and the recorded format then stays AutoText.
        if (const auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            seen.informativeTextFormat = informative->textFormat();
        seen.parent = box.parentWidget();
        boxes.append(seen);
        // The box is recorded and its answer leaves the queue before `during` runs. A dialog that
        // `during` opens is therefore recorded after this one and takes the next answer, not the
        // same one again.
        auto answer = take(boxAnswers, { escapeAnswer(box), {} });
        if (answer.during)
            answer.during();
        return answer.value;
    };
    h.execDialog = [this](QDialog&) {
        ++dialogAsks;
        auto answer = take(dialogAnswers, { int(QDialog::Rejected), {} });
        if (answer.during)
            answer.during();
        return answer.value;
    };
    // Shared by the three file dialogs, which differ in the recorded kind. Each handler below
    // keeps its own copy of this lambda, since the local one ends with the constructor.
    auto file
        = [this](const QString& kind, const QString& caption, const QString& dir, const QString& filter) {
              fileAsks.append({ kind, caption, dir, filter });
              auto answer = take(fileAnswers, { QString(), {} });
              if (answer.during)
                  answer.during();
              return answer.value;
          };
    h.openFileName = [file](QWidget*, const QString& caption, const QString& dir, const QString& filter) {
        return file(QStringLiteral("open"), caption, dir, filter);
    };
    h.saveFileName = [file](QWidget*, const QString& caption, const QString& dir, const QString& filter) {
        return file(QStringLiteral("save"), caption, dir, filter);
    };
    h.existingDirectory = [file](QWidget*, const QString& caption, const QString& dir) {
        return file(QStringLiteral("directory"), caption, dir, QString());
    };
    h.color = [this](const QColor& initial, QWidget*, const QString&) {
        ++colorAsks;
        colorInitials.append(initial);
        auto answer = take(colorAnswers, { QColor(), {} });
        if (answer.during)
            answer.during();
        return answer.value;
    };
    h.font = [this](const QFont& initial, QWidget*) {
        ++fontAsks;
        fontInitials.append(initial);
        auto answer = take(fontAnswers, { std::optional<QFont>(), {} });
        if (answer.during)
            answer.during();
        return answer.value;
    };
    // The handlers in force until now are kept and put back by the destructor, so instances may be
    // nested as long as the inner one is destroyed first.
    previous = Dialogs::setHandlers(std::move(h));
}

AnsweringDialogs::~AnsweringDialogs()
{
    Dialogs::setHandlers(std::move(previous));
}

void AnsweringDialogs::answerBox(QMessageBox::StandardButton button, std::function<void()> during)
{
    boxAnswers.append({ button, std::move(during) });
}
void AnsweringDialogs::answerFile(const QString& path, std::function<void()> during)
{
    fileAnswers.append({ path, std::move(during) });
}
void AnsweringDialogs::answerColor(const QColor& color, std::function<void()> during)
{
    colorAnswers.append({ color, std::move(during) });
}
void AnsweringDialogs::answerFont(const std::optional<QFont>& font, std::function<void()> during)
{
    fontAnswers.append({ font, std::move(during) });
}
void AnsweringDialogs::answerDialog(int result, std::function<void()> during)
{
    dialogAnswers.append({ result, std::move(during) });
}

// Lets a test notice a dialog it prepared an answer for but which did not open: that answer is
// still queued.
bool AnsweringDialogs::allAnswersTaken() const
{
    return boxAnswers.isEmpty() && fileAnswers.isEmpty() && colorAnswers.isEmpty() && fontAnswers.isEmpty()
        && dialogAnswers.isEmpty();
}
