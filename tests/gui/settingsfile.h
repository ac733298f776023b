// application.ini read back as a key-to-value map, and how it differs from what the settings dialog shows on
// a fresh start.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Every key of the file with its value as text ("Sound/Enable/User_go_Online" -> "true").
QMap<QString, QString> settingsFileValues(const QString& iniPath);

// What OK on an untouched dialog must have written for a program in `programDir`: every key but the private
// key and the obsolete destination, each with its default, except the style (the running style's name, shown
// in place of the empty default) and the sheet (`sheet`, empty when the default sheet has no file). Fonts are
// compared by their attributes. One line per difference; empty when there is none.
QStringList differencesFromShownDefaults(const QMap<QString, QString>& written, const QString& programDir,
    const QString& runningStyle, const QString& sheet);
