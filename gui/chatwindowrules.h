// The chat window's rules as plain functions: links in history lines, where a clicked link leads, the title.
#pragma once

#include "userstate.h"

#include <QString>
#include <QUrl>

namespace ChatWindowRules {

// Where the search for addresses begins in a history line: the line's prefix and the head of the HTML
// document are never linked.
inline constexpr int linkSearchStart = 100;

// The history line with every web address ("http://", "https://" or "www." up to a blank, "<" or ">") that
// stands in the text at or after linkSearchStart turned into a link whose target and text are the address.
// Addresses inside tags, comments, style or script elements and existing links stay as they are.
QString makeLinks(const QString& line);

// What a clicked link opens: an http or https address unchanged, a "www." address under http, else nothing
// (an empty URL).
QUrl linkTarget(const QUrl& clicked);

// The word that names a contact's presence in the title, and the window icon that goes with it.
QString stateWord(ONLINESTATE state);
QString stateIcon(ONLINESTATE state);
QString windowTitle(const QString& name, ONLINESTATE state);

} // namespace ChatWindowRules
