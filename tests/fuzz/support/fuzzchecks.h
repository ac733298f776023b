// Checks that more than one fuzz target makes of what a parser returned.
#pragma once

#include <QString>
#include <QVariant>

namespace Fuzz {
// What the SAM reply analyser returns must be one of the kinds and outcomes it knows, whatever the line.
void checkSamParse(const QString& line);
// Whether QSettings made the value from a serialized form rather than from its plain forms of text.
bool holdsTypedValue(const QVariant& value);
} // namespace Fuzz
