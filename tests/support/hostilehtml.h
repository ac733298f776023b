// Peer HTML that names devices, FIFOs and files, and a child process that renders it under a watchdog.
#pragma once

#include "childprocess.h"

#include <QString>
#include <QTemporaryDir>

namespace HostileHtml {

// A folder with a FIFO nobody writes to: opening it blocks, so any read of it shows up as a hang of the
// child.
struct Folder
{
    QTemporaryDir dir;
    QString fifo;
    bool prepare();
};

// Adds the column "html" and one row per way HTML can name a resource; "%1" stands for the FIFO's path.
void addRows();

// The piece `count` times over, for markup that nests or repeats.
QString repeated(const QString& piece, int count);

// Adds the columns "html" and "copies": one row per way a message of at most one packet can make Qt's rich
// text cost far more than its size, each holding "words" once; shown `copies` times, every row takes Qt's own
// import and layout well past the watchdog.
void addCostlyRows();

using ::ChildRun;

// Runs `program` with the row's HTML (the FIFO's path filled in) and the number of copies to show in
// `folder`, offscreen; kills it after 10 s.
ChildRun run(const QString& program, const QString& html, const Folder& folder, int copies = 1);

// For the child: how many copies of the message its arguments ask for.
int copiesAsked(int argc, char** argv);

// For the child: its peak memory on stderr as "maxrss-kib=N", which run() reads back.
void reportPeakMemory();

// For the child: lets the event loop fetch and paint whatever the document asks for.
void runEventsFor(int ms);

} // namespace HostileHtml
