// The records cross the host interface by pointer, so their 32-bit layouts are
// part of the interface: a QString or QByteArray is one 4-byte handle there.
#include "vantrell.h"

#include <cstddef>

#if defined(__i386__) || defined(_M_IX86)
// Checked on 32-bit x86 builds alone, since the fixed offsets below hold only with 4-byte
// pointers.
static_assert(sizeof(void *) == 4, "32-bit build");
static_assert(sizeof(QString) == 4 && sizeof(QByteArray) == 4, "Qt handles are one pointer");

static_assert(offsetof(HostVar, area) == 1, "HostVar area code at byte 1");
static_assert(offsetof(HostVar, station) == 2, "HostVar station at byte 2");
static_assert(offsetof(HostVar, addressText) == 8, "HostVar address text at bytes 8-11");
static_assert(offsetof(HostVar, label) == 12, "HostVar label at bytes 12-15");
static_assert(offsetof(HostVar, count) == 16, "HostVar count at bytes 16-19");

// Fifteen 4-byte fields: label is the seventh (6 * 4 = 24), area the ninth (32) and data the last
// (56).
static_assert(sizeof(VarInfo) == 60, "VarInfo is 60 bytes");
static_assert(offsetof(VarInfo, label) == 24, "VarInfo label at 24");
static_assert(offsetof(VarInfo, area) == 32, "VarInfo area at 32");
static_assert(offsetof(VarInfo, data) == 56, "VarInfo data at 56");

static_assert(sizeof(ComRequest) == 80, "ComRequest is 80 bytes");
// var's 60 bytes run from 20 to the record's end at 80.
static_assert(offsetof(ComRequest, var) == 20, "ComRequest var at 20");
#endif

// From here on every build is checked, whatever its pointer size.
static_assert(sizeof(ComInfo) == 19 * 4, "ComInfo words are 32 bits");
static_assert(offsetof(HostVar, area) == 1 && offsetof(HostVar, station) == 2,
              "HostVar byte fields");
static_assert(offsetof(HostVar, addressText) == 8, "HostVar address text after 8 bytes");
// Relative, because the handle size moves it: 12 + 4 = 16 with 4-byte handles, 16 + 8 = 24 with
// 8-byte ones.
static_assert(offsetof(HostVar, count) == offsetof(HostVar, label) + sizeof(QString),
              "HostVar count follows the label");
