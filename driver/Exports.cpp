// The exported C interface: each function forwards to the library's one
// driver object, built by static initialisation when the library is loaded
// and destroyed when it is unloaded.
#include "driver/Vantrell.h"
#include "varlist/AddressConversion.h"

namespace {
// Internal linkage keeps the object reachable only through the functions below, which therefore
// all work on the same lists, image and pending request.
Vantrell driver;
} // namespace

extern "C" {

VANTRELL_API qint32 QueryDriverVersion()
{
    return VANTRELL_VERSION;
}

// QT_VERSION is fixed by the headers at build time, so the result can differ from the Qt library
// loaded at run time, which qVersion() would name.
VANTRELL_API qint32 QueryQtVersion()
{
    return QT_VERSION;
}

// DataCom reads the record pointer once per call, so a record replaced during that call takes
// effect from the next one.
VANTRELL_API void SetComInfo(ComInfo *info)
{
    driver.SetComInfo(info);
}

VANTRELL_API void FlashLocalRegister(qint32 a, qint32 b, qint32 c)
{
    driver.FlashLocalRegister(a, b, c);
}

VANTRELL_API void RegistCallBackFuncIntf(StatusFunction fn, qint32 arg)
{
    driver.RegistCallBackFuncIntf(fn, arg);
}

VANTRELL_API qint32 QueryFinishFlag()
{
    return driver.QueryFinishFlag();
}

VANTRELL_API ComRequest *ComCommunication()
{
    return driver.ComCommunication();
}

// A null reply counts as empty bytes. The result points at the driver's own ResultVar, which the
// next call overwrites, so the host must not free it.
VANTRELL_API VarInfo *DataCom(QByteArray *reply, qint32 received)
{
    return driver.DataCom(reply, received);
}

// Needs no ComInfo record; a null text gives -1, in line with the negative results that the
// register functions take as a failed conversion.
VANTRELL_API qint32 PLCAddressChangeIntef(quint32 area, QString *addressText)
{
    return addressText ? PLCAddressChange(area, *addressText) : -1;
}

VANTRELL_API qint32 ReCreatReadVarList(QList<HostVar *> *hostVars)
{
    return driver.ReCreatReadVarList(hostVars);
}

VANTRELL_API qint32 AddListReadVar(VarInfo *var)
{
    return driver.AddListReadVar(var);
}

VANTRELL_API qint32 AddListWriteVar(VarInfo *var, qint32 mode)
{
    return driver.AddListWriteVar(var, mode);
}

VANTRELL_API qint32 AddListOnceReadVar(VarInfo *var, qint32 mode)
{
    return driver.AddListOnceReadVar(var, mode);
}

// The unnamed first argument is ignored. Returns 1 after a fetch, 0 for a null pointer, no record
// or an address that does not convert.
VANTRELL_API qint32 GetRegisterData(qint32, qint32 area, QString *addressText, qint32 station,
                                    QByteArray *out, qint32 count)
{
    return driver.GetRegisterData(area, addressText, station, out, count);
}

// Offline success returns 1; online the result is that of the last write queued.
VANTRELL_API qint32 SetRegisterData(QString *label, qint32 area, QString *addressText,
                                    qint32 station, QByteArray *data, qint32 count,
                                    qint32 callerTag, qint32 callerTag2)
{
    return driver.SetRegisterData(label, area, addressText, station, data, count, callerTag,
                                  callerTag2);
}

} // extern "C"
