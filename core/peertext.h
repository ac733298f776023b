// Characters of a peer's text that would change how the text around them is shown.
#pragma once

#include <QChar>
#include <QString>

namespace PeerText {

// Control characters, line and paragraph separators, and the marks and overrides that reorder what follows:
// a peer's name or file name holding one reads differently from what it is.
bool isHiding(QChar c);

// The text with each such character replaced by `with`.
QString withHidingReplaced(QString text, QChar with);

} // namespace PeerText
