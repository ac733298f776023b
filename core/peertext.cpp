// Which characters of a peer's text are replaced before the text is shown or names a file.
#include "peertext.h"

#include <utility>

namespace PeerText {

bool isHiding(QChar c)
{
    const char16_t u = c.unicode();
    const bool reorders = u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
        || (u >= 0x2066 && u <= 0x2069);
    return reorders || u == 0x2028 || u == 0x2029 || c.category() == QChar::Other_Control;
}

QString withHidingReplaced(QString text, QChar with)
{
    return withReplaced(std::move(text), isHiding, with);
}

} // namespace PeerText
