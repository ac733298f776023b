// Checks that more than one fuzz target makes of what a parser returned.
#include "fuzzchecks.h"

#include "CI2PSamMessageAnalyser.h"
#include "fuzzsupport.h"

using namespace SAM_Message_Types;

namespace Fuzz {

void checkSamParse(const QString& line)
{
    const SAM_MESSAGE msg = CI2PSamMessageAnalyser().Analyse(line);
    // Relies on the enum's order: HELLO_REPLY and ERROR must stay the lowest and highest types a
    // parse can return.
    if (msg.type < HELLO_REPLY || msg.type > ERROR)
        fail("type out of range", line);
    const bool knownResult
        = (msg.result >= OK && msg.result <= ALREADY_ACCEPTING && msg.result != 8 && msg.result != 11)
        || msg.result == NO_RESULT;
    // CLOSED is refused even if its number passes the range test, so no parsed line may yield it.
    if (!knownResult || msg.result == CLOSED)
        fail("result out of range", line);
    // Checked one way only: a line containing RESULT=OK may still parse to another result.
    if (msg.result == OK && !line.contains(QLatin1String("RESULT=OK"), Qt::CaseInsensitive))
        fail("OK without RESULT=OK", line);
    if (msg.type == ERROR && msg.result != NO_RESULT)
        fail("an unreadable line with an outcome", line);
    // Callers pass lines with their '\n' still on, so the parser has to keep it out of the last
    // value.
    for (const QString* field : { &msg.Message, &msg.Name, &msg.Value, &msg.PUB, &msg.PRIV })
        if (field->contains(QLatin1Char('\n')))
            fail("a value holds the line end", line);
}

bool holdsTypedValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
    case QMetaType::QRect:
    case QMetaType::QSize:
    case QMetaType::QPoint:
    case QMetaType::UnknownType: // "@Invalid()"
        return false;
    case QMetaType::QVariantList:
        // A list inside a list counts as typed whatever it holds. So ("a", "b") gives false, while
        // ("a", 5) and ("a", ("b")) give true.
        for (const QVariant& item : value.toList())
            if (item.typeId() == QMetaType::QVariantList || holdsTypedValue(item))
                return true;
        return false;
    default:
        // Numbers, booleans, maps and other types not listed above end here.
        return true;
    }
}

} // namespace Fuzz
