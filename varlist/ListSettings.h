#ifndef VANTRELL_VARLIST_LISTSETTINGS_H
#define VANTRELL_VARLIST_LISTSETTINGS_H

#include <QtCore/qglobal.h>

// The host's settings that shape the requests of the variable lists, read
// from ComInfo when a list call begins.
struct ListSettings {
    qint32 requestLimit;     // ComInfo.maxWords, read as at least 1
    bool multiStation;       // variables carry their own stations
    qint32 defaultStation;   // the station of every request otherwise
    qint32 descriptorFrames; // stamped into the requests as linkMode
    qint32 linkId;           // stamped into the requests
};

#endif
