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

using ::ChildRun;

// Runs `program` with the row's HTML (the FIFO's path filled in) in `folder`, offscreen; kills it after 10 s.
ChildRun run(const QString& program, const QString& html, const Folder& folder);

// For the child: its peak memory on stderr as "maxrss-kib=N", which run() reads back.
void reportPeakMemory();

// For the child: lets the event loop fetch and paint whatever the document asks for.
void runEventsFor(int ms);

} // namespace HostileHtml
