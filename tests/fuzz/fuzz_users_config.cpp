// users.config as the core loads it: whatever the bytes, the accepted contacts are well formed, and the file
// the core rewrites from them loads back to the same contacts and is rewritten to the same bytes.
#include "CCore.h"
#include "CUser.h"
#include "fuzzsupport.h"
#include "testprogramdir.h"

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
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

using Fuzz::fail;

TestProgramDir& programDir()
{
    static TestProgramDir* dir = [] {
        auto* d = new TestProgramDir;
        // Offline the core never dials, but should that change a dial must not leave the machine's loopback
        // nor reach a router that happens to run there.
        d->writeFile(QStringLiteral("application.ini"), "[Network]\nSamHost=127.0.0.1\nSamPort=1\n");
        return d;
    }();
    return *dir;
}

QList<Contact> loadAndCheck()
{
    QList<Contact> out;
    auto core = std::make_unique<CCore>();
    QSet<QString> seen;
    for (const CUser* user : core->getUserList()) {
        const QString& destination = user->getI2PDestination();
        if (!CCore::isValidDestination(destination))
            fail("invalid destination accepted:", destination);
        if (seen.contains(destination))
            fail("destination held twice:", destination);
        seen.insert(destination);
        for (const QChar c : user->getName())
            if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
                || c == QChar::ParagraphSeparator || c == QLatin1Char('\t'))
                fail("control character in a name:", user->getName());
        out.append({ user->getName(), destination, user->getInvisible() });
    }
    core.reset();
    Fuzz::pump(1);
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    TestProgramDir& dir = programDir();
    dir.writeFile(
        QStringLiteral("users.config"), QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    const QList<Contact> first = loadAndCheck();
    const QByteArray rewritten = dir.readFile(QStringLiteral("users.config"));
    const QList<Contact> second = loadAndCheck();
    if (second.size() != first.size())
        fail("contacts lost or gained on reloading the rewritten file");
    for (qsizetype i = 0; i < first.size(); ++i)
        if (!(second.at(i) == first.at(i)))
            fail("contact changed on reloading the rewritten file:",
                first.at(i).name + " -> " + second.at(i).name);
    if (dir.readFile(QStringLiteral("users.config")) != rewritten)
        fail("the rewrite of a rewritten file differs");
    return 0;
}
