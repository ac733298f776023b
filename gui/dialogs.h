// The one seam through which windows run blocking dialogs: the program asks Qt, a test answers instead.
#pragma once

#include <QColor>
#include <QFont>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace Dialogs {

struct Handlers
{
    // Runs a box the caller has prepared (texts, buttons, default) and gives the button picked.
    std::function<QMessageBox::StandardButton(QMessageBox& box)> execBox;
    // Runs a modal dialog and gives its result code.
    std::function<int(QDialog& dialog)> execDialog;
    // An empty text when the user cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>
        openFileName;
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>
        saveFileName;
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir)> existingDirectory;
    // An invalid colour when the user cancelled.
    std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)> color;
    // Nothing when the user cancelled.
    std::function<std::optional<QFont>(const QFont& initial, QWidget* parent)> font;
};

// The handlers that run Qt's own dialogs.
Handlers qtHandlers();
// Installs handlers (a missing one falls back to Qt's) and gives back the previous set.
Handlers setHandlers(Handlers handlers);

QMessageBox::StandardButton execBox(QMessageBox& box);
int execDialog(QDialog& dialog);
QString openFileName(QWidget* parent, const QString& caption, const QString& dir = QString(),
    const QString& filter = QString());
QString saveFileName(QWidget* parent, const QString& caption, const QString& dir = QString(),
    const QString& filter = QString());
QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir = QString());
QColor color(const QColor& initial, QWidget* parent, const QString& title = QString());
std::optional<QFont> font(const QFont& initial, QWidget* parent);

} // namespace Dialogs
