/*
 * Turns the whole state of a driver into a map from part name to text, then compares two such
 * maps. A test calls Take before and after the call under test and hands both maps to Changes,
 * with the names of the parts that may move; an empty result means nothing else did. The Text
 * overloads do the printing, and each works on copies or plain reads. Take locks nothing itself,
 * so no other thread may be changing the driver meanwhile.
 */
#ifndef VANTRELL_TESTS_BADINPUT_DRIVERSNAPSHOT_H
#define VANTRELL_TESTS_BADINPUT_DRIVERSNAPSHOT_H

// Everything a driver object holds, as named printable parts, so that a test
// can say "this call changed nothing but X" and a failure shows which part
// moved and how.

#include "driver/Vantrell.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace vbad {

inline std::string Text(const QByteArray &bytes)
{
    // Hex text holds no zero byte, so data with zeros in it is not cut short: the bytes 01 00 A0
    // become "0100a0".
    return bytes.toHex().constData();
}

inline std::string Text(const VarInfo &v)
{
    std::ostringstream out;
    out << '{' << v.callerTag << ',' << v.callerTag2 << ',' << v.requestKind << ',' << v.linkMode
        << ',' << v.linkId << ',' << v.status << ",'" << v.label.toStdString() << "','"
        << v.addressText.toStdString() << "'," << v.area << ',' << v.address << ',' << v.station
        << ',' << v.count << ',' << v.auxA << ',' << v.auxB << ',' << Text(v.data) << '}';
    return out.str();
}

// Entries are joined in list order, so moving the head to the back shows as a change even though
// the same entries remain. An empty list gives an empty string.
template <typename List> std::string Text(const List &list)
{
    std::string text;
    for (const VarInfo &v : list)
        text += Text(v);
    return text;
}

using Snapshot = std::map<std::string, std::string>;

inline Snapshot Take(Vantrell &d)
{
    Snapshot s;
    ComInfo *info = d.comInfo.load();
    // The address is recorded too, so another record with equal words still counts as a change.
    // With no record the words part is left out, and Changes then reports it as gone.
    s["comInfo"] = info ? std::to_string(reinterpret_cast<quintptr>(info)) : "null";
    if (info) {
        std::string words;
        for (qint32 w : info->words)
            words += std::to_string(w) + ' ';
        s["ComInfo words"] = words;
    }
    s["ReadVarList"] = Text(d.ReadVarList);
    s["WriteVarList"] = Text(d.WriteVarList);
    s["OnceReadVarList"] = Text(d.OnceReadVarList);
    std::string requests;
    for (const ComRequest &r : d.RequestList)
        requests += Text(r.frame) + '/' + std::to_string(r.frameLength) + '/' +
                    std::to_string(r.replyLength) + '/' + std::to_string(r.replyDataOffset) + '/' +
                    std::to_string(r.replyDataLength) + Text(r.var) + ';';
    s["RequestList"] = requests;
    std::string blocks;
    for (qint32 i = 0; i < d.blockCache.size(); ++i) {
        const DataBlock &b = d.blockCache.at(i);
        blocks += std::to_string(b.station) + ':' + std::to_string(b.area) + ':' +
                  std::to_string(b.address) + '=' + Text(b.bytes.toByteArray()) + ' ';
    }
    s["BlockCache"] = blocks;
    static const char *areaNames[6] = {"IX", "QX", "MX", "IW", "QW", "MW"};
    for (qint32 code = 0; code < 6; ++code) {
        const AreaSpan area = d.registerImage.area(code);
        // The explicit size keeps zero bytes in the image; each byte takes two characters.
        s[std::string("image ") + areaNames[code]] =
            Text(QByteArray(reinterpret_cast<const char *>(area.bytes), area.size));
    }
    s["ResultVar"] = Text(d.ResultVar);
    s["currentSource"] = std::to_string(d.currentSource);
    s["writeBurst"] = std::to_string(d.writeBurst);
    s["onceReadBurst"] = std::to_string(d.onceReadBurst);
    s["cycleCount"] = std::to_string(d.cycleCount);
    s["commError"] = std::to_string(d.commError.load());
    s["StatusCallback"] = d.StatusCallback.load() ? "set" : "null";
    s["callbackArg"] = std::to_string(d.callbackArg);
    s["flashArgs"] = std::to_string(d.flashArgs[0]) + ' ' + std::to_string(d.flashArgs[1]) + ' ' +
                     std::to_string(d.flashArgs[2]);
    return s;
}

// The parts that differ between two snapshots, except those named.
inline std::string Changes(const Snapshot &before, const Snapshot &after,
                           const std::set<std::string> &allowed)
{
    std::string changes;
    for (const auto &part : after) {
        // Names must match the keys of Take exactly, such as "image MW".
        if (allowed.count(part.first))
            continue;
        const auto was = before.find(part.first);
        if (was == before.end() || was->second != part.second) {
            const std::string old = was == before.end() ? "(absent)" : was->second;
            // Long parts (the image) are shown from shortly before the first
            // difference.
            size_t at = 0;
            while (at < old.size() && at < part.second.size() && old[at] == part.second[at])
                ++at;
            // With the first difference at character 100, printing starts at 60. The start never
            // exceeds either length, which substr requires.
            const size_t from = at > 40 ? at - 40 : 0;
            changes += part.first + " (from character " + std::to_string(from) + "):\n  before " +
                       old.substr(from, 200) + "\n  after  " + part.second.substr(from, 200) + '\n';
        }
    }
    // The loop above walks only the later snapshot, so parts that vanished are found here.
    for (const auto &part : before)
        if (!after.count(part.first) && !allowed.count(part.first))
            changes += part.first + ": gone\n";
    return changes;
}

} // namespace vbad

#endif
