// The exports that fill the variable lists, each under ListMutex: the cyclic
// read list (varlist/ReadList.cpp) and the two queues (varlist/Queues.cpp).
#include "driver/Vantrell.h"

#include "varlist/Queues.h"
#include "varlist/ReadList.h"

#include <QtCore/QMutexLocker>

ListSettings Vantrell::listSettings() const
{
    return ListSettings{requestLimit(), setting(ComInfo::multiStation) != 0,
                        setting(ComInfo::defaultStation), setting(ComInfo::descriptorFrames),
                        setting(ComInfo::linkId)};
}

qint32 Vantrell::ReCreatReadVarList(const QList<HostVar *> *hostVars)
{
    if (!hostVars || !hasComInfo())
        return 0;

    QMutexLocker lock(&ListMutex);
    if (hostVars->isEmpty()) {
        ReadVarList.clear();
        return 0;
    }
    // A new set of variables starts a new poll cycle.
    cycleCount = 0;
    setSetting(ComInfo::cycleDone, 0);
    if (!BuildReadList(ReadVarList, *hostVars, listSettings()))
        return 0;
    return ReadVarList.size();
}

qint32 Vantrell::AddListReadVar(const VarInfo *var)
{
    if (!var)
        return 0;
    QMutexLocker lock(&ListMutex);
    ReadVarList.append(*var);
    return ReadVarList.size();
}

qint32 Vantrell::AddListWriteVar(const VarInfo *var, qint32 mode)
{
    if (!var)
        return 0;
    QMutexLocker lock(&ListMutex);
    EnqueueWrite(WriteVarList, *var, mode, OnceReadVarList.size());
    return WriteVarList.size();
}

qint32 Vantrell::AddListOnceReadVar(VarInfo *var, qint32 mode)
{
    if (!var)
        return 0;
    if (mode == AppendMode) {
        QMutexLocker lock(&ListMutex);
        OnceReadVarList.append(*var);
        return OnceReadVarList.size();
    }
    if (!hasComInfo())
        return 0;
    // The record describes a host variable. Its address and units are
    // prepared, in the caller's record, before the lock is taken.
    ChunkPlan plan = ChunkPlan();
    if (!PrepareOnceRead(*var, listSettings(), plan))
        return 0;
    QMutexLocker lock(&ListMutex);
    EnqueueOnceReads(OnceReadVarList, *var, plan);
    return OnceReadVarList.size();
}
