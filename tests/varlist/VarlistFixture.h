/*
 * Lets a test describe host variables briefly and compare the blocks the driver makes of them.
 * Calls to host() fill hostList, rebuild() passes that list to the driver, and readList() reduces
 * the resulting entries to Targets, which compare and print by value. set() and word() work on the
 * record whose address the driver receives in the constructor.
 */
#ifndef VANTRELL_TESTS_VARLIST_VARLISTFIXTURE_H
#define VANTRELL_TESTS_VARLIST_VARLISTFIXTURE_H

#include "driver/Vantrell.h"

#include <gtest/gtest.h>

#include <QtCore/QList>
#include <QtCore/QString>

#include <deque>
#include <ostream>
#include <vector>

inline QString Text(const char *text)
{
    return QString::fromLatin1(text);
}

// The part of a request that says what it reads: station, area, address and
// count.
struct Target {
    qint32 station;
    qint32 area;
    qint32 address;
    qint32 count;

    bool operator==(const Target &o) const
    {
        return station == o.station && area == o.area && address == o.address && count == o.count;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Target
// for failures to print readable fields.
inline void PrintTo(const Target &t, std::ostream *os)
{
    *os << "{station " << t.station << ", area " << t.area << ", address " << t.address
        << ", count " << t.count << "}";
}

template <typename List> std::vector<Target> Targets(const List &list)
{
    std::vector<Target> result;
    for (const VarInfo &v : list)
        result.push_back(Target{v.station, v.area, v.address, v.count});
    return result;
}

// A fresh driver with a host record handed over, and a host variable list
// owned by the test (host records are the host's memory).
class VarlistFixture : public ::testing::Test {
protected:
    VarlistFixture() : info()
    {
        // A request then holds 10 words, or 10 bytes of bits: two-word pieces at byte offsets 0
        // and 16 just fit one block, (20 - 0 + 1) / 2 = 10.
        info.words[ComInfo::maxWords] = 10;
        info.words[ComInfo::defaultStation] = 1;
        driver.SetComInfo(&info);
    }

    void set(ComInfo::Word word, qint32 value) { info.words[word] = value; }
    qint32 word(ComInfo::Word word) const { return info.words[word]; }

    HostVar &host(quint8 area, const char *text, qint32 count, quint8 station = 0,
                  const char *label = "")
    {
        hostStore.push_back(HostVar());
        HostVar &var = hostStore.back();
        var.hostByte0 = 0xA5;
        var.area = area;
        var.station = station;
        var.addressText = Text(text);
        var.label = Text(label);
        var.count = count;
        hostList.append(&var);
        return var;
    }

    qint32 rebuild() { return driver.ReCreatReadVarList(&hostList); }
    std::vector<Target> readList() const { return Targets(driver.ReadVarList); }

    ComInfo info;
    // Declared after info and so destroyed before it, while the record it was given still exists.
    Vantrell driver;
    std::deque<HostVar> hostStore; // stable addresses
    QList<HostVar *> hostList;
};

#endif
