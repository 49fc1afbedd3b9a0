// The cyclic poll list and the indexed write queue, each driven through long
// random sequences of operations side by side with a QList that does the
// same operations the plain way (QList::move, a scan from the second entry
// for the first equal target, remove_if by station). After every step both
// must hold the same records in the same order.
#include "varlist/CyclicList.h"
#include "varlist/WriteQueue.h"

#include <gtest/gtest.h>

#include <QtCore/QList>

#include <algorithm>
#include <random>
#include <string>

namespace {

std::string Describe(const VarInfo &v)
{
    return std::to_string(v.callerTag) + "/" + std::to_string(v.callerTag2) + " " +
           v.label.toStdString() + " s" + std::to_string(v.station) + " a" +
           std::to_string(v.area) + " @" + std::to_string(v.address) + " n" +
           std::to_string(v.count) + " [" + v.data.toHex().constData() + "]";
}

template <typename List> std::string Describe(const List &list)
{
    std::string text = std::to_string(list.size()) + ":";
    for (const VarInfo &v : list)
        text += " {" + Describe(v) + "}";
    return text;
}

// Records told apart by a serial number in callerTag2 and the label, with
// targets from a small set so that equal targets meet often.
struct Records {
    explicit Records(quint32 seed) : random(seed) {}

    VarInfo next()
    {
        VarInfo var = VarInfo();
        var.callerTag2 = ++serial;
        var.requestKind = 1;
        var.label = QString::number(serial);
        var.station = pick(4);
        var.area = pick(2);
        var.address = pick(4);
        var.count = 1 + pick(2);
        var.data = QByteArray(1, static_cast<char>(serial));
        return var;
    }
    qint32 pick(qint32 below)
    {
        return std::uniform_int_distribution<qint32>(0, below - 1)(random);
    }

    std::mt19937 random;
    qint32 serial = 0;
};

// ---- CyclicList ------------------------------------------------------------

TEST(CyclicListTest, RandomOperationsKeepTheOrderOfAList)
{
    for (quint32 seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Records records(seed);
        CyclicList list;
        QList<VarInfo> model;
        for (qint32 step = 0; step < 3000; ++step) {
            const qint32 size = model.size();
            switch (records.pick(10)) {
            case 0:
            case 1:
            case 2: { // an entry added (AddListReadVar, a rebuild's append)
                const VarInfo var = records.next();
                list.append(var);
                model.append(var);
                break;
            }
            case 3:
            case 4:
            case 5:
            case 6: // a served head goes to the end
                list.move(0, size - 1);
                if (size > 0)
                    model.move(0, size - 1);
                break;
            case 7: { // any other move, also with indexes outside the list
                const qint32 from = records.pick(size + 2) - 1;
                const qint32 to = records.pick(size + 2) - 1;
                list.move(from, to);
                if (from >= 0 && from < size && to >= 0 && to < size)
                    model.move(from, to);
                break;
            }
            case 8: { // a rebuild: entries written over, the rest dropped
                const qint32 keep = records.pick(size + 1);
                for (qint32 i = 0; i < keep; i += 2) {
                    const VarInfo var = records.next();
                    list[i] = var;
                    model[i] = var;
                }
                list.truncate(keep);
                model.erase(model.begin() + keep, model.end());
                break;
            }
            default:
                if (records.pick(20) == 0) {
                    list.clear();
                    model.clear();
                } else {
                    list.reserve(records.pick(64));
                }
                break;
            }
            ASSERT_EQ(Describe(list), Describe(model)) << "after step " << step;
            if (!model.isEmpty()) {
                ASSERT_EQ(Describe(list.first()), Describe(model.first()));
                ASSERT_EQ(Describe(list.last()), Describe(model.last()));
            }
        }
    }
}

// Turns of lists of many lengths (around the sizes a vector grows through)
// must walk the entries in list order, and appends after some turns must
// land behind the last entry.
TEST(CyclicListTest, TurnsOfFullAndPartlyFullRingsWithAppendsBetween)
{
    for (qint32 length : {1, 2, 15, 16, 17, 31, 32}) {
        SCOPED_TRACE("length " + std::to_string(length));
        Records records(static_cast<quint32>(length));
        CyclicList list;
        QList<VarInfo> model;
        for (qint32 i = 0; i < length; ++i) {
            const VarInfo var = records.next();
            list.append(var);
            model.append(var);
        }
        for (qint32 turn = 0; turn < 3 * length + 5; ++turn) {
            list.move(0, list.size() - 1);
            model.move(0, model.size() - 1);
            if (turn % 7 == 3) {
                const VarInfo var = records.next();
                list.append(var);
                model.append(var);
            }
            ASSERT_EQ(Describe(list), Describe(model)) << "after turn " << turn;
        }
    }
}

TEST(CyclicListTest, RemovedEntriesReleaseTheirData)
{
    Records records(7);
    CyclicList list;
    VarInfo var = records.next();
    var.data = QByteArray(64, 'x');
    const QByteArray held = var.data;
    list.append(var);
    list.append(records.next());
    var = VarInfo();
    list.move(0, 1);
    list.truncate(1); // drops the entry with the data, now last
    EXPECT_TRUE(held.isDetached()) << "a dropped entry still shares the data";
    list.clear();
    EXPECT_TRUE(list.isEmpty());
}

// ---- WriteQueue ------------------------------------------------------------

bool SameTarget(const VarInfo &a, const VarInfo &b)
{
    return a.station == b.station && a.area == b.area && a.address == b.address &&
           a.count == b.count;
}

// The first entry from the second on with the target of var, by a scan.
qint32 ScanFirstWaiting(const QList<VarInfo> &queue, const VarInfo &var)
{
    for (qint32 i = 1; i < queue.size(); ++i) {
        if (SameTarget(queue.at(i), var))
            return i;
    }
    return -1;
}

// Short queues are scanned and long ones indexed; a growing queue, in which
// removals are rarer, crosses from one form to the other and back (when it
// empties) again and again.
TEST(WriteQueueIndexTest, RandomOperationsFindTheFirstWaitingMatchOfAScan)
{
    for (quint32 seed = 1; seed <= 24; ++seed) {
        const bool growing = seed > 20;
        SCOPED_TRACE("seed " + std::to_string(seed) + (growing ? ", growing" : ""));
        Records records(seed);
        WriteQueue queue;
        QList<VarInfo> model;
        for (qint32 step = 0; step < 3000; ++step) {
            switch (records.pick(10)) {
            case 0:
            case 1:
            case 2:
            case 3: { // a coalescing write
                const VarInfo var = records.next();
                const qint32 waiting = ScanFirstWaiting(model, var);
                ASSERT_EQ(queue.firstWaiting(var), waiting) << Describe(var);
                if (waiting > 0) {
                    queue.replace(waiting, var);
                    model[waiting] = var;
                } else {
                    queue.append(var);
                    model.append(var);
                }
                break;
            }
            case 4: { // an unconditional append (mode 1)
                const VarInfo var = records.next();
                queue.append(var);
                model.append(var);
                break;
            }
            case 5:
            case 6:
            case 7: // the head's exchange is over
                if (!model.isEmpty() && (!growing || records.pick(4) == 0)) {
                    queue.removeFirst();
                    model.removeFirst();
                }
                break;
            case 8: { // a station given up
                if (growing && records.pick(4) != 0)
                    break;
                const qint32 station = records.pick(4);
                queue.removeStation(station);
                model.erase(
                    std::remove_if(model.begin(), model.end(),
                                   [station](const VarInfo &v) { return v.station == station; }),
                    model.end());
                break;
            }
            default:
                if (records.pick(10) == 0) { // a request given up, one station
                    queue.clear();
                    model.clear();
                }
                break;
            }
            ASSERT_EQ(Describe(queue), Describe(model)) << "after step " << step;
            // Every target, also those not waiting, answers as the scan does.
            VarInfo probe = VarInfo();
            for (probe.station = 0; probe.station < 4; ++probe.station)
                for (probe.area = 0; probe.area < 2; ++probe.area)
                    for (probe.address = 0; probe.address < 4; ++probe.address)
                        for (probe.count = 1; probe.count <= 2; ++probe.count)
                            ASSERT_EQ(queue.firstWaiting(probe), ScanFirstWaiting(model, probe))
                                << Describe(probe) << " after step " << step;
        }
    }
}

// The head is never the match, even when it is the only entry of its
// target; the next entry of that target behind it is.
TEST(WriteQueueIndexTest, TheHeadIsSkippedForTheNextOfItsTarget)
{
    Records records(3);
    VarInfo a = records.next();
    VarInfo b = records.next();
    b.station = a.station + 1;
    VarInfo again = a;
    again.callerTag2 = 99;
    WriteQueue queue;
    queue.append(a);
    EXPECT_EQ(queue.firstWaiting(a), -1);
    queue.append(b);
    queue.append(again);
    EXPECT_EQ(queue.firstWaiting(a), 2);
    queue.removeFirst(); // `again` waits behind b now, not as the head
    EXPECT_EQ(queue.firstWaiting(a), 1);
    queue.removeFirst(); // `again` is the head
    EXPECT_EQ(queue.firstWaiting(a), -1);
}

} // namespace
