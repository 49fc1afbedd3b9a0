#ifndef VANTRELL_HOST_DRIVERLIBRARY_H
#define VANTRELL_HOST_DRIVERLIBRARY_H

#include "DriverApi.h"

#include <QLibrary>
#include <QString>

namespace host {

// The driver library loaded at run time by path. Every one of the exported
// functions must be there: a library that lacks one is refused (and
// unloaded) with a message naming the library and the missing symbol.
class DriverLibrary {
public:
    DriverLibrary() = default;
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary &) = delete;
    DriverLibrary &operator=(const DriverLibrary &) = delete;

    bool load(const QString &path, QString *error);
    void unload();
    bool isLoaded() const { return library.isLoaded(); }
    const DriverApi &api() const { return functions; }

    // Where the program looks for libvantrell.so when it is not told: beside
    // the executable, then in the directory above it (the build tree) and in
    // ../lib (an installed tree). The first that exists, or the first place.
    static QString defaultPath(const QString &executableDir);

private:
    QLibrary library;
    DriverApi functions;
};

} // namespace host

#endif
