// Size texts at every unit bound, and the reduction of a path or a peer's file name to its last component.
#include "CFileTransferRecive.h"
#include "filesizetext.h"
#include "pathcomponent.h"

#include <QtTest>

class tst_FileSizeText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sizeIsShownInItsUnit_data();
    void sizeIsShownInItsUnit();
    void peerNameIsReducedToItsLastComponent_data();
    void peerNameIsReducedToItsLastComponent();
    void localPathIsCutAtSlashesOnly_data();
    void localPathIsCutAtSlashesOnly();
};

void tst_FileSizeText::sizeIsShownInItsUnit_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("unit");
    constexpr quint64 KiB = 1024;
    constexpr quint64 MiB = 1024 * KiB;

    QTest::newRow("empty file") << quint64(0) << "0"
                                << "Bytes";
    QTest::newRow("one byte") << quint64(1) << "1"
                              << "Bytes";
    QTest::newRow("1000 bytes stay bytes") << quint64(1000) << "1000"
                                           << "Bytes";
    QTest::newRow("last byte count") << KiB - 1 << "1023"
                                     << "Bytes";
    QTest::newRow("one KiB") << KiB << "1.0"
                             << "KB";
    QTest::newRow("one KiB and a byte") << KiB + 1 << "1.0"
                                        << "KB";
    QTest::newRow("one and a half KiB is not 1.5") << KiB + 512 << "1.0"
                                                   << "KB";
    QTest::newRow("two KiB") << 2 * KiB << "2.0"
                             << "KB";
    QTest::newRow("last KB count") << MiB - 1 << "1023.0"
                                   << "KB";
    QTest::newRow("one MiB") << MiB << "1.0"
                             << "MB";
    QTest::newRow("one MiB and a byte") << MiB + 1 << "1.0"
                                        << "MB";
    QTest::newRow("one MiB and a KiB") << MiB + KiB << "1.1"
                                       << "MB";
    QTest::newRow("one and a half MiB counts KiB") << MiB + 512 * KiB << "1.512"
                                                   << "MB";
    QTest::newRow("KiB left over has no leading zeros") << 3 * MiB + 7 * KiB << "3.7"
                                                        << "MB";
    QTest::newRow("just below two MiB") << 2 * MiB - 1 << "1.1023"
                                        << "MB";
    QTest::newRow("one GiB") << 1024 * MiB << "1024.0"
                             << "MB";
    QTest::newRow("largest size") << std::numeric_limits<quint64>::max() << "17592186044415.1023"
                                  << "MB";
}

void tst_FileSizeText::sizeIsShownInItsUnit()
{
    QFETCH(quint64, size);
    QFETCH(QString, number);
    QFETCH(QString, unit);
    const FileSizeText text = fileSizeText(size);
    QCOMPARE(text.number, number);
    QCOMPARE(text.unit, unit);
    QCOMPARE(text.joined(), number + ' ' + unit);
}

void tst_FileSizeText::peerNameIsReducedToItsLastComponent_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("reduced");
    QTest::addColumn<bool>("usable");

    QTest::newRow("bare name") << "report.pdf"
                               << "report.pdf" << true;
    QTest::newRow("slashes") << "home/eve/report.pdf"
                             << "report.pdf" << true;
    QTest::newRow("absolute path") << "/etc/passwd"
                                   << "passwd" << true;
    QTest::newRow("backslashes") << "C:\\Users\\eve\\report.pdf"
                                 << "report.pdf" << true;
    QTest::newRow("climbing up") << "../../.bashrc"
                                 << ".bashrc" << true;
    QTest::newRow("climbing up with backslashes") << "..\\..\\evil.exe"
                                                  << "evil.exe" << true;
    QTest::newRow("backslash after slash") << "a/b\\c.txt"
                                           << "c.txt" << true;
    QTest::newRow("slash after backslash") << "a\\b/c.txt"
                                           << "c.txt" << true;
    QTest::newRow("blanks kept") << "dir/my file .txt"
                                 << "my file .txt" << true;
    QTest::newRow("trailing slash leaves nothing") << "folder/"
                                                   << "" << false;
    QTest::newRow("empty") << ""
                           << "" << false;
    QTest::newRow("dot") << "a/."
                         << "." << false;
    QTest::newRow("dot dot") << "a\\.."
                             << ".." << false;
    QTest::newRow("three dots is a name") << "..."
                                          << "..." << true;
    // Usable: such characters are replaced before the name is used.
    QTest::newRow("line feed in the name") << "a\nb.txt"
                                           << "a\nb.txt" << true;
    QTest::newRow("escape character in the name") << "x\x1b[2J.txt"
                                                  << "x\x1b[2J.txt" << true;
}

void tst_FileSizeText::peerNameIsReducedToItsLastComponent()
{
    QFETCH(QString, sent);
    QFETCH(QString, reduced);
    QFETCH(bool, usable);
    QCOMPARE(lastPathComponent(sent, PathSeparators::SlashAndBackslash), reduced);
    QCOMPARE(CFileTransferRecive::isUsableFileName(reduced), usable);
}

void tst_FileSizeText::localPathIsCutAtSlashesOnly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("absolute path") << "/home/eve/report.pdf"
                                   << "report.pdf";
    QTest::newRow("bare name") << "report.pdf"
                               << "report.pdf";
    // On this system a backslash is part of a file's name, and the name sent is the name shown.
    QTest::newRow("backslash in the name") << "/home/eve/a\\b.txt"
                                           << "a\\b.txt";
    QTest::newRow("trailing slash") << "/home/eve/"
                                    << "";
}

void tst_FileSizeText::localPathIsCutAtSlashesOnly()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(lastPathComponent(path), name);
}

QTEST_MAIN(tst_FileSizeText)
#include "tst_filesizetext.moc"
