// What every fuzz target shares: one quiet application, an event pump that never sleeps, reads cut from the
// input.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

class QTcpSocket;

namespace Fuzz {
// Creates the (offscreen) application once; notices, sounds and Qt's own output go nowhere.
void init();
// A finding the target itself detected: said on stderr, then libFuzzer saves the input.
[[noreturn]] void fail(const char* why, const QString& detail = QString());
// Runs pending events, deferred deletions included, until the condition holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 2000);
// Runs what is pending now, a few rounds, so that chains of queued work settle.
void pump(int rounds = 3);
// The input as a sequence of reads: the first byte chooses how the rest is cut (0: one read),
// so that the fuzzer explores read boundaries as well as bytes. At most 64 reads: the last takes the rest.
QList<QByteArray> reads(const uint8_t* data, size_t size);
// The same, the first byte consumed from `data`/`size` and the rest cut as above.
QList<QByteArray> reads(const QByteArray& cutByteAndBytes);
// The bridge end of a connection closes with a reset: millions of inputs must not leave as many sockets in
// TIME_WAIT on loopback.
void resetOnClose(QTcpSocket* bridgeEnd);
} // namespace Fuzz
