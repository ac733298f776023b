// Keeps QSettings from deserializing values of application.ini that the program never wrote.
#pragma once

#include <QByteArray>

#include <optional>

namespace AppConfig {
// The bytes of an application.ini with the "@" of every value QSettings would read as a serialized QVariant
// doubled, so that QSettings reads it as the text it is: the same bytes where there is none, nothing where
// the file cannot be made so.
std::optional<QByteArray> withoutSerializedValues(const QByteArray& ini);
} // namespace AppConfig
