#ifndef VANTRELL_HOST_BUFFERFILE_H
#define VANTRELL_HOST_BUFFERFILE_H

#include "Changes.h"

#include <QSet>
#include <QString>

namespace host {

// Store and forward across a restart of the program: what the broker has
// not taken when the program stops is written to a file (one JSON object a
// record, variables by name), and read back at the next start, as history.
// Written anew at each stop, so a stop that does not happen (a crash, a
// power cut) loses what was waiting.

// Takes every record out of the store into the file; false (with the
// reason) when it cannot be written.
bool SaveRecords(const QString &path, const HostConfig &config, ForwardStore *store,
                 QString *error);
// Puts the records of the file (if there is one) into the store, oldest
// first, and removes the file; records of variables the settings no longer
// have are left out. The number of changes read, or -1 (with the reason);
// the stations they are of go into *stations.
qint64 LoadRecords(const QString &path, const HostConfig &config, ForwardStore *store,
                   QSet<qint32> *stations, QString *error);

} // namespace host

#endif
