// Keeps QSettings from deserializing values of application.ini that the program never wrote.
#pragma once

#include <QString>

namespace AppConfig {
// The file QSettings may read: this one, once no value in it is a serialized QVariant (its "@" doubled in the
// file, so that it reads as the text it is), else an empty name when it cannot be made so.
QString withoutSerializedValues(const QString& iniFile);
} // namespace AppConfig
