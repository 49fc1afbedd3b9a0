/*
 * Loads the driver's shared library at run time and gathers its exported functions in one table of
 * pointers. load() first drops what was loaded before, then resolves the exports into a local
 * table and publishes it in functions only once all of them were found, so a failed load leaves
 * the reset table behind. The destructor and load() both go through unload().
 */
#include "DriverLibrary.h"

#include <QDir>
#include <QFileInfo>

namespace host {

namespace {

template <typename Function>
bool resolve(QLibrary &library, const char *name, Function &function, QString *error)
{
    // Function is deduced from the table field passed in, so that field's declaration alone
    // decides the signature the symbol is called with.
    function = reinterpret_cast<Function>(library.resolve(name));
    if (function)
        return true;
    *error = QStringLiteral("driver library %1 does not export %2")
                 .arg(library.fileName(), QLatin1String(name));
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
    // The chain stops at the first missing export, so the error names that one and the later
    // fields stay unresolved.
    const bool complete =
        resolve(library, "SetComInfo", api.SetComInfo, error) &&
        resolve(library, "FlashLocalRegister", api.FlashLocalRegister, error) &&
        resolve(library, "RegistCallBackFuncIntf", api.RegistCallBackFuncIntf, error) &&
        resolve(library, "QueryFinishFlag", api.QueryFinishFlag, error) &&
        resolve(library, "ComCommunication", api.ComCommunication, error) &&
        resolve(library, "DataCom", api.DataCom, error) &&
        resolve(library, "PLCAddressChangeIntef", api.PLCAddressChangeIntef, error) &&
        resolve(library, "ReCreatReadVarList", api.ReCreatReadVarList, error) &&
        resolve(library, "AddListReadVar", api.AddListReadVar, error) &&
        resolve(library, "AddListWriteVar", api.AddListWriteVar, error) &&
        resolve(library, "AddListOnceReadVar", api.AddListOnceReadVar, error) &&
        resolve(library, "GetRegisterData", api.GetRegisterData, error) &&
        resolve(library, "SetRegisterData", api.SetRegisterData, error);
    if (!complete) {
        library.unload();
        return false;
    }
    functions = api;
    return true;
}

void DriverLibrary::unload()
{
    // The table is reset first so that it holds no addresses of a library already unloaded.
    functions = DriverApi();
    if (library.isLoaded())
        library.unload();
}

QString DriverLibrary::defaultPath(const QString &executableDir)
{
    const QDir dir(executableDir);
    const QString candidates[] = {dir.filePath(QStringLiteral("libvantrell.so")),
                                  dir.filePath(QStringLiteral("../libvantrell.so")),
                                  dir.filePath(QStringLiteral("../lib/libvantrell.so")),
                                  dir.filePath(QStringLiteral(VANTRELL_INSTALLED_DRIVER))};
    // The order is the precedence: the first existing file wins. filePath() returns an absolute
    // candidate unchanged.
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    }
    // With no candidate present, the first is still returned, which gives load() a path to name in
    // its error.
    return QDir::cleanPath(candidates[0]);
}

} // namespace host
