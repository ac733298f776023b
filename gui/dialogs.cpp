// Blocking dialogs through the seam that tests replace.
#include "dialogs.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QFontDialog>

namespace Dialogs {
namespace {
// Built on the first call, so it is ready however early a dialog is asked for. The reference lets
// setHandlers replace the set that the functions below read at each call.
Handlers& current()
{
    static Handlers handlers = qtHandlers();
    return handlers;
}
} // namespace

// Makes a fresh set each time and never reads the installed one, so setHandlers can take its
// fallbacks from here even while other handlers are in place.
Handlers qtHandlers()
{
    Handlers h;
    // exec() returns an int; for a box with standard buttons it is the value of the one picked.
    h.execBox = [](QMessageBox& box) { return QMessageBox::StandardButton(box.exec()); };
    h.execDialog = [](QDialog& dialog) { return dialog.exec(); };
    h.openFileName = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    };
    h.saveFileName = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    };
    h.existingDirectory = [](QWidget* parent, const QString& caption, const QString& dir) {
        // The folder as the user picked it, links unresolved.
        return QFileDialog::getExistingDirectory(
            parent, caption, dir, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
    h.color = [](const QColor& initial, QWidget* parent, const QString& title) {
        return QColorDialog::getColor(initial, parent, title);
    };
    // On cancel getFont returns the initial font, which looks like a pick of the same font; only
    // the flag tells them apart.
    h.font = [](const QFont& initial, QWidget* parent) -> std::optional<QFont> {
        bool ok = false;
        const QFont picked = QFontDialog::getFont(&ok, initial, parent);
        return ok ? std::optional<QFont>(picked) : std::nullopt;
    };
    return h;
}

Handlers setHandlers(Handlers handlers)
{
    const Handlers qt = qtHandlers();
    // Calling an empty std::function throws, so each gap is filled before the set goes in. Gaps
    // take Qt's handler, not the one installed before: setting only color and later only font puts
    // Qt's color dialog back.
    if (!handlers.execBox)
        handlers.execBox = qt.execBox;
    if (!handlers.execDialog)
        handlers.execDialog = qt.execDialog;
    if (!handlers.openFileName)
        handlers.openFileName = qt.openFileName;
    if (!handlers.saveFileName)
        handlers.saveFileName = qt.saveFileName;
    if (!handlers.existingDirectory)
        handlers.existingDirectory = qt.existingDirectory;
    if (!handlers.color)
        handlers.color = qt.color;
    if (!handlers.font)
        handlers.font = qt.font;
    // Copied before the assignment overwrites it. Passing the result to setHandlers again restores
    // the earlier state.
    Handlers previous = current();
    current() = std::move(handlers);
    return previous;
}

// With Qt's handler this runs a nested event loop, so objects the caller uses may be gone on
// return; form_ChatWidget brackets such calls with beginDialog and endDialog.
QMessageBox::StandardButton execBox(QMessageBox& box)
{
    return current().execBox(box);
}
int execDialog(QDialog& dialog)
{
    return current().execDialog(dialog);
}
QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return current().openFileName(parent, caption, dir, filter);
}
QString saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return current().saveFileName(parent, caption, dir, filter);
}
QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    return current().existingDirectory(parent, caption, dir);
}
QColor color(const QColor& initial, QWidget* parent, const QString& title)
{
    return current().color(initial, parent, title);
}
std::optional<QFont> font(const QFont& initial, QWidget* parent)
{
    return current().font(initial, parent);
}

} // namespace Dialogs
