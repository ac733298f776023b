// Turns a SAM reply line into its kind, outcome and values.
#include "CI2PSamMessageAnalyser.h"

#include <QStringList>

using namespace SAM_Message_Types;

namespace {

struct ResultText
{
    const char* text;
    RESULT result;
};

// The first text the token contains decides; NO_RESULT when none does.
template <size_t N>
RESULT findResult(const QString& token, const ResultText (&table)[N], Qt::CaseSensitivity cs)
{
    // A substring test, so a line feed still attached to the last token does no harm:
    // "RESULT=OK\n" yields OK. It also means table order decides if one text is ever contained in
    // another.
    for (const ResultText& r : table)
        if (token.contains(QLatin1String(r.text), cs))
            return r.result;
    return NO_RESULT;
}

constexpr ResultText helloResults[]
    = { { "RESULT=OK", OK }, { "RESULT=NOVERSION", NOVERSION }, { "RESULT=I2P_ERROR", I2P_ERROR } };
constexpr ResultText sessionResults[] = { { "RESULT=OK", OK }, { "RESULT=DUPLICATED_ID", DUPLICATED_ID },
    { "RESULT=DUPLICATED_DEST", DUPLICATED_DEST }, { "RESULT=I2P_ERROR", I2P_ERROR },
    { "RESULT=INVALID_KEY", INVALID_KEY } };
constexpr ResultText streamResults[]
    = { { "RESULT=OK", OK }, { "RESULT=CANT_REACH_PEER", CANT_REACH_PEER }, { "RESULT=I2P_ERROR", I2P_ERROR },
          { "RESULT=INVALID_KEY", INVALID_KEY }, { "RESULT=INVALID_ID", INVALID_ID },
          { "RESULT=TIMEOUT", TIMEOUT }, { "RESULT=ALREADY_ACCEPTING", ALREADY_ACCEPTING } };
constexpr ResultText namingResults[] = { { "RESULT=OK", OK }, { "RESULT=INVALID_KEY", INVALID_KEY },
    { "RESULT=KEY_NOT_FOUND", KEY_NOT_FOUND } };

// The text between the token's first "=" and the next "=" or its end, without line feeds.
QString valueOf(const QString& token)
{
    const qsizetype start = token.indexOf(QLatin1Char('='));
    if (start < 0)
        return QString();
    const qsizetype end = token.indexOf(QLatin1Char('='), start + 1);
    // "NAME=ME\n" has its "=" at 4 and no second one, so the length is -1 and the rest, "ME\n", is
    // taken; "A=b=c" has them at 1 and 3 and gives "b".
    QString value = token.mid(start + 1, end < 0 ? -1 : end - start - 1);
    value.remove(QLatin1Char('\n'));
    return value;
}

QString messageOf(const QString& line)
{
    static const QLatin1String key("MESSAGE=");
    const qsizetype at = line.indexOf(key, 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    // Taken from the whole line, not from a token, because a message may contain blanks. It runs
    // to the end of the line, and any quotes stay in it.
    QString message = line.mid(at + key.size());
    message.remove(QLatin1Char('\n'));
    return message;
}

} // namespace

CI2PSamMessageAnalyser::CI2PSamMessageAnalyser(QObject* parent)
    : QObject(parent)
{
}

SAM_MESSAGE CI2PSamMessageAnalyser::Analyse(QString Message)
{
    // Runs of blanks count as one, so the fixed token positions used below hold. Only blanks
    // separate: a line feed stays on its token.
    const QStringList tokens = Message.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A token that is not there reads as empty, so a line cut short ends in NO_RESULT or empty
    // values instead of an index out of range.
    const auto t = [&tokens](qsizetype i) { return i < tokens.size() ? tokens.at(i) : QString(); };
    const QString t0 = t(0), t1 = t(1), t2 = t(2);
    const auto has
        = [](const QString& token, const char* word) { return token.contains(QLatin1String(word)); };

    SAM_MESSAGE msg;
    // Both words must match exactly here, while the other kinds only look for the word inside the
    // token. A line that fits no branch returns msg as it was constructed.
    if (t0 == QLatin1String("HELLO") && t1 == QLatin1String("REPLY")) {
        msg.type = HELLO_REPLY;
        // An unknown outcome keeps the type HELLO_REPLY with NO_RESULT; session, stream and naming
        // replies turn into ERROR instead, so callers must check the result here.
        msg.result = findResult(t2, helloResults, Qt::CaseSensitive);
        msg.Message = messageOf(Message);
    } else if (has(t0, "SESSION") && has(t1, "STATUS")) {
        msg.type = SESSION_STATUS;
        msg.result = findResult(t2, sessionResults, Qt::CaseInsensitive);
        if (msg.result == NO_RESULT)
            msg.type = ERROR;
    } else if (has(t0, "STREAM") && has(t1, "STATUS")) {
        msg.type = STREAM_STATUS;
        msg.result = findResult(t2, streamResults, Qt::CaseInsensitive);
        if (msg.result == NO_RESULT)
            msg.type = ERROR;
        else
            msg.Message = messageOf(Message);
    } else if (has(t0, "NAMING") && has(t1, "REPLY")) {
        msg.type = NAMING_REPLY;
        msg.result = findResult(t2, namingResults, Qt::CaseInsensitive);
        if (msg.result == NO_RESULT) {
            msg.type = ERROR;
        } else {
            // Values are found by position, not by key: "NAMING REPLY RESULT=OK NAME=ME VALUE=abc"
            // gives Name "ME" from token 3 and Value "abc" from token 4.
            msg.Name = valueOf(t(3));
            if (tokens.size() >= 5)
                msg.Value = valueOf(t(4));
            msg.Message = messageOf(Message);
        }
    } else if (has(t0, "DEST") && has(t1, "REPLY")) {
        msg.type = DEST_REPLY;
        // The two keys may come in either order; only the third token is checked, and the fourth
        // is taken as the other key.
        if (t2.contains(QLatin1String("PUB="), Qt::CaseInsensitive)) {
            msg.PUB = valueOf(t2);
            msg.PRIV = valueOf(t(3));
        } else {
            msg.PRIV = valueOf(t2);
            msg.PUB = valueOf(t(3));
        }
    }
    return msg;
}
