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

// The text with each character that `picked` picks replaced by `with`. A text with none, as nearly every one
// is, stays shared: a long contact list shown at start makes no copies.
template <typename Pick> QString withReplaced(QString text, Pick picked, QChar with)
{
    qsizetype at = 0;
    while (at < text.size() && !picked(text.at(at)))
        ++at;
    if (at == text.size())
        return text;
    QChar* const first = text.data(); // the copy
    for (QChar* c = first + at; c != first + text.size(); ++c)
        if (picked(*c))
            *c = with;
    return text;
}

} // namespace PeerText
