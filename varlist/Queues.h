#ifndef VANTRELL_VARLIST_QUEUES_H
#define VANTRELL_VARLIST_QUEUES_H

// The write queue and the one-shot read queue. The scheduler works on the
// head of each queue, and reply handling removes the head when its exchange
// is over; these functions only add to the queues or update waiting entries.
// The caller holds ListMutex where a queue is named.

#include "vantrell.h"

#include "varlist/ListSettings.h"
#include "varlist/RequestUnits.h"
#include "varlist/WriteQueue.h"

#include <QtCore/QList>

// The mode of AddListWriteVar and AddListOnceReadVar that appends the record
// as it is; any other mode coalesces (writes) or converts (one-shot reads).
const qint32 AppendMode = 1;

// Queues a write: appended in AppendMode or to an empty queue; otherwise it
// takes the place of an equal write still waiting, or is appended unless
// onceReadsWaiting one-shot reads hold the queue shut.
void EnqueueWrite(WriteQueue &writes, const VarInfo &var, qint32 mode, qint32 onceReadsWaiting);

// Turns the host variable in var into the one-shot reads to queue: converts
// its address, gives it the request's units, station and auxiliary words (in
// var) and the chunks it is cut into (in plan). False when nothing is to be
// queued (an invalid address, an unknown area, a negative count).
bool PrepareOnceRead(VarInfo &var, const ListSettings &settings, ChunkPlan &plan);

// Queues the chunks of a prepared one-shot read that are not queued already,
// up to the queue's limit; var ends as the last chunk.
void EnqueueOnceReads(QList<VarInfo> &onceReads, VarInfo &var, const ChunkPlan &plan);

#endif
