// The widget style and the style sheet of the running program: the rules the main window and the settings
// dialog share.
#pragma once

#include <QString>
#include <QStringList>

namespace AppStyle {

// The style-factory name of a style, from the class name its meta-object gives: QFusionStyle gives Fusion,
// QMacStyle "Macintosh (Aqua)", a class not named Q...Style itself.
QString styleNameForClass(const QString& className);

// The folder qss of a program directory, and the file of the sheet named `sheetName` in it.
QString styleSheetFolder(const QString& programDir);
QString styleSheetPath(const QString& programDir, const QString& sheetName);

// The sheets in the folder: every regular, visible file, sorted by name with case ignored, named after the
// file with ".qss" taken out.
QStringList styleSheetNames(const QString& programDir);

// A sheet's text: the file's bytes as Latin-1 up to the first zero byte; empty when it cannot be read.
QString readStyleSheet(const QString& path);

} // namespace AppStyle
