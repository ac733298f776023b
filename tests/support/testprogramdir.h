// A temporary program directory for one test: application.ini, users.config and the incoming folder live
// there.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

class TestProgramDir
{
public:
    // Points the program directory at a new empty folder until destroyed.
    TestProgramDir();
    ~TestProgramDir();
    TestProgramDir(const TestProgramDir&) = delete;
    TestProgramDir& operator=(const TestProgramDir&) = delete;

    QString path() const { return dir.path(); }
    QString filePath(const QString& name) const { return dir.filePath(name); }
    QString iniPath() const { return filePath(QStringLiteral("application.ini")); }

    // Written through QSettings, as the program stores it ("General/Key" lands in [%General]).
    void setValue(const QString& key, const QVariant& value) const;
    QVariant value(const QString& key) const;
    void writeFile(const QString& name, const QByteArray& content) const;
    QByteArray readFile(const QString& name) const;

    // Makes this folder the program directory again (a test with two cores switches between two).
    void makeCurrent() const;

private:
    QTemporaryDir dir;
    QString previous;
};

// A well-formed destination (516 characters of I2P Base64 ending in "AAAA"), different for each n.
QString testDestination(int n);
