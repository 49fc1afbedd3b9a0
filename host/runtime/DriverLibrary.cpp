/*
 * Opens a driver shared library by path and offers its exported functions as a table of typed
 * pointers. load() drops the library held before, opens the new file, asks it which Qt it was
 * built against and only then looks up the other exports. The table is filled in a local copy and
 * published at the end, so api() gives either the full set or null pointers. Pointers copied from
 * it must not be used after unload() or another load().
 */
#include "DriverLibrary.h"

#include <QDir>
#include <QFileInfo>

namespace host {

namespace {

// The pointer's declared type in DriverApi supplies the cast; the lookup itself goes by name
// alone. On failure the pointer is null and the message is written, so error must not be null.
template <typename Function>
bool Resolve(QLibrary &library, const char *name, Function &function, QString *error)
{
    function = reinterpret_cast<Function>(library.resolve(name));
    if (function)
        return true;
    *error = QStringLiteral("driver library %1 does not export %2")
                 .arg(library.fileName(), QLatin1String(name));
    return false;
}

QString QtVersionText(qint32 version)
{
    // Minor and patch take one byte each below the major number: 0x050F02 gives 5.15.2.
    return QStringLiteral("%1.%2.%3")
        .arg(version >> 16)
        .arg(version >> 8 & 0xFF)
        .arg(version & 0xFF);
}

// The Qt objects the exports take are the library's Qt's: a driver built
// against another major version of Qt than this program's would take this
// program's QString and QByteArray for its own and crash, so it is refused
// before anything else is called.
bool SameQt(QLibrary &library, const DriverApi &api, QString *error)
{
    // Only the major number has to agree: 0x050C08 and 0x050F02 both shift down to 5.
    const qint32 built = api.QueryQtVersion();
    if (built >> 16 == QT_VERSION_MAJOR)
        return true;
    *error = QStringLiteral("driver library %1 was built against Qt %2; this host uses Qt %3: "
                            "load the driver built against Qt %4")
                 .arg(library.fileName(), QtVersionText(built), QLatin1String(QT_VERSION_STR))
                 .arg(QT_VERSION_MAJOR);
    return false;
}

} // namespace

DriverLibrary::~DriverLibrary()
{
    unload();
}

bool DriverLibrary::load(const QString &path, QString *error)
{
    unload();
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("driver library %1 not found").arg(path);
        return false;
    }
    library.setFileName(path);
    // Symbols resolved now, so an incomplete library fails here and not at
    // its first call.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        *error =
            QStringLiteral("cannot load driver library %1: %2").arg(path, library.errorString());
        return false;
    }
    DriverApi api;
    // The chain stops at the first failure, so the message names that one. QueryQtVersion has to
    // be resolved before SameQt, which calls it.
    const bool complete =
        Resolve(library, "QueryQtVersion", api.QueryQtVersion, error) &&
        SameQt(library, api, error) &&
        Resolve(library, "QueryDriverVersion", api.QueryDriverVersion, error) &&
        Resolve(library, "SetComInfo", api.SetComInfo, error) &&
        Resolve(library, "FlashLocalRegister", api.FlashLocalRegister, error) &&
        Resolve(library, "RegistCallBackFuncIntf", api.RegistCallBackFuncIntf, error) &&
        Resolve(library, "QueryFinishFlag", api.QueryFinishFlag, error) &&
        Resolve(library, "ComCommunication", api.ComCommunication, error) &&
        Resolve(library, "DataCom", api.DataCom, error) &&
        Resolve(library, "PLCAddressChangeIntef", api.PLCAddressChangeIntef, error) &&
        Resolve(library, "ReCreatReadVarList", api.ReCreatReadVarList, error) &&
        Resolve(library, "AddListReadVar", api.AddListReadVar, error) &&
        Resolve(library, "AddListWriteVar", api.AddListWriteVar, error) &&
        Resolve(library, "AddListOnceReadVar", api.AddListOnceReadVar, error) &&
        Resolve(library, "GetRegisterData", api.GetRegisterData, error) &&
        Resolve(library, "SetRegisterData", api.SetRegisterData, error);
    if (!complete) {
        library.unload();
        return false;
    }
    functions = api;
    return true;
}

void DriverLibrary::unload()
{
    // The table is emptied first, so that it holds no pointer into a library that is gone.
    functions = DriverApi();
    if (library.isLoaded())
        library.unload();
}

QString DriverLibrary::defaultPath(const QString &executableDir)
{
    // filePath() returns an absolute path unchanged, so VANTRELL_INSTALLED_DRIVER may be absolute
    // or relative to the executable's directory.
    const QDir dir(executableDir);
    const QString candidates[] = {dir.filePath(QStringLiteral("libvantrell.so")),
                                  dir.filePath(QStringLiteral("../libvantrell.so")),
                                  dir.filePath(QStringLiteral("../lib/libvantrell.so")),
                                  dir.filePath(QStringLiteral(VANTRELL_INSTALLED_DRIVER))};
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    }
    // With no candidate present, load() can still name a concrete path in its "not found" message.
    return QDir::cleanPath(candidates[0]);
}

} // namespace host
