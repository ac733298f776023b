// The chat window's rules as plain functions: where a clicked link leads, the title.
#pragma once

#include "userstate.h"

#include <QString>
#include <QUrl>

namespace ChatWindowRules {

// What a clicked link opens: an http or https address unchanged, a "www." address under http, else nothing
// (an empty URL).
QUrl linkTarget(const QUrl& clicked);

// The word that names a contact's presence in the title, and the window icon that goes with it.
QString stateWord(ONLINESTATE state);
QString stateIcon(ONLINESTATE state);
QString windowTitle(const QString& name, ONLINESTATE state);

} // namespace ChatWindowRules
