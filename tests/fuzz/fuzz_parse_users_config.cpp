// users.config in process, straight into its reader: the entries it finds, which are those of the file's
// decoded text, the contacts the core takes of them, and the file the core would write back, which reads back
// to the same contacts.
#include "CCore.h"
#include "CUser.h"
#include "fuzzsupport.h"
#include "testprogramdir.h"

#include <QDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
using Fuzz::fail;

struct Contact
{
    QString name;
    QString destination;
    bool invisible;
    bool operator==(const Contact& other) const
    {
        return name == other.name && destination == other.destination && invisible == other.invisible;
    }
};

// The rules read from the whole file decoded at once, line by line: the reader, which decodes only the
// values, must find the same.
QList<CCore::UserListEntry> entriesOfTheDecodedText(const QByteArray& bytes)
{
    QString content = QString::fromUtf8(bytes);
    qsizetype start = 0;
    while (start < content.size() && content.at(start).isSpace())
        ++start;
    content.remove(0, start);
    QList<CCore::UserListEntry> entries;
    QString pendingName;
    QString lastDestination;
    for (QStringView line : QStringView(content).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0)
            continue;
        const QStringView key = line.left(tab);
        QStringView value = line.mid(tab + 1);
        if (const qsizetype next = value.indexOf(u'\t'); next >= 0)
            value.truncate(next);
        if (key == QLatin1String("Nick:")) {
            pendingName = value.toString();
        } else if (key == QLatin1String("I2PDest:")) {
            lastDestination = value.toString();
            entries.append({ CCore::UserListEntry::Contact, pendingName, lastDestination });
        } else if (key == QLatin1String("Invisible:") && value == QLatin1String("true")) {
            entries.append({ CCore::UserListEntry::InvisibleMark, QString(), lastDestination });
        }
    }
    return entries;
}

bool sameEntries(const QList<CCore::UserListEntry>& a, const QList<CCore::UserListEntry>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.kind == y.kind && x.name == y.name && x.destination == y.destination;
    });
}

// The contacts the core takes of the entries: valid destinations, each once, names made one line; a mark
// applies to the contact of its destination.
QList<Contact> taken(const QList<CCore::UserListEntry>& entries)
{
    QList<Contact> contacts;
    const auto find = [&contacts](const QString& destination) -> Contact* {
        for (Contact& c : contacts)
            if (c.destination == destination)
                return &c;
        return nullptr;
    };
    for (const CCore::UserListEntry& entry : entries) {
        if (entry.kind == CCore::UserListEntry::Contact) {
            if (CCore::isValidDestination(entry.destination) && !find(entry.destination))
                contacts.append({ CUser::sanitizedName(entry.name), entry.destination, false });
        } else if (Contact* c = find(entry.destination)) {
            c->invisible = true;
        }
    }
    return contacts;
}

// The three lines per contact the core writes.
QByteArray fileOf(const QList<Contact>& contacts)
{
    QByteArray text;
    for (const Contact& c : contacts) {
        text += "Nick:\t" + c.name.toUtf8() + "\r\n";
        text += "I2PDest:\t" + c.destination.toUtf8() + "\r\n";
        text += QByteArray("Invisible:\t") + (c.invisible ? "true" : "false") + "\r\n";
    }
    return text;
}

// Now and then the core itself loads the file: what it takes must be what the reader's entries give.
void compareWithTheCore(const QByteArray& bytes, const QList<Contact>& expected)
{
    static TestProgramDir* dir = [] {
        auto* d = new TestProgramDir;
        d->writeFile(QStringLiteral("application.ini"), "[Network]\nSamHost=127.0.0.1\nSamPort=1\n");
        return d;
    }();
    dir->writeFile(QStringLiteral("users.config"), bytes);
    auto core = std::make_unique<CCore>();
    QList<Contact> loaded;
    for (const CUser* user : core->getUserList())
        loaded.append({ user->getName(), user->getI2PDestination(), user->getInvisible() });
    core.reset();
    Fuzz::pump(1);
    if (loaded != expected)
        fail("the core took other contacts than the reader's entries give",
            QStringLiteral("%1 contacts, %2 expected").arg(loaded.size()).arg(expected.size()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<CCore::UserListEntry> entries = CCore::readUserList(bytes);
    if (!sameEntries(entries, entriesOfTheDecodedText(bytes)))
        fail("the entries differ from those of the decoded text");
    QString lastDestination;
    for (const CCore::UserListEntry& entry : entries) {
        if (entry.name.contains(QLatin1Char('\n')) || entry.name.contains(QLatin1Char('\t'))
            || entry.destination.contains(QLatin1Char('\n')) || entry.destination.contains(QLatin1Char('\t')))
            fail("an entry holds a line end or a tab");
        if (entry.kind == CCore::UserListEntry::Contact)
            lastDestination = entry.destination;
        else if (entry.destination != lastDestination)
            fail("a mark names another destination than the last one before it");
    }

    const QList<Contact> contacts = taken(entries);
    for (const Contact& c : contacts)
        for (const QChar ch : c.name)
            if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator
                || ch == QChar::ParagraphSeparator)
                fail("a control character in a name", c.name);
    // What the core would write reads back to the same contacts, and is written the same again.
    const QByteArray rewritten = fileOf(contacts);
    const QList<Contact> reread = taken(CCore::readUserList(rewritten));
    if (reread != contacts)
        fail("contacts changed on reading the rewritten file");
    if (fileOf(reread) != rewritten)
        fail("the rewrite of a rewritten file differs");

    static quint64 inputs = 0;
    if (++inputs % 4096 == 1)
        compareWithTheCore(bytes, contacts);
    return 0;
}
