// A library with every export of the driver but DataCom. Built a second time
// with STUB_QT_VERSION as a driver built against another Qt.
#include "vantrell.h"

#ifndef STUB_QT_VERSION
// Applies only when the build defines no value of its own; QT_VERSION is then the Qt whose headers
// this library is compiled against.
#define STUB_QT_VERSION QT_VERSION
#endif

extern "C" {
VANTRELL_API qint32 QueryDriverVersion()
{
    // Taken from the included header, so the second build differs in its Qt version alone.
    return VANTRELL_VERSION;
}
VANTRELL_API qint32 QueryQtVersion()
{
    return STUB_QT_VERSION;
}
VANTRELL_API void SetComInfo(ComInfo *) {}
VANTRELL_API void FlashLocalRegister(qint32, qint32, qint32) {}
VANTRELL_API void RegistCallBackFuncIntf(StatusFunction, qint32) {}
VANTRELL_API qint32 QueryFinishFlag()
{
    return 1;
}
VANTRELL_API ComRequest *ComCommunication()
{
    // No request object stands behind this, so a caller must test the pointer before using it.
    return nullptr;
}
VANTRELL_API qint32 PLCAddressChangeIntef(quint32, QString *)
{
    // The string is left as the caller passed it; only the -1 carries an answer.
    return -1;
}
VANTRELL_API qint32 ReCreatReadVarList(QList<HostVar *> *)
{
    return 0;
}
VANTRELL_API qint32 AddListReadVar(VarInfo *)
{
    return 0;
}
VANTRELL_API qint32 AddListWriteVar(VarInfo *, qint32)
{
    return 0;
}
VANTRELL_API qint32 AddListOnceReadVar(VarInfo *, qint32)
{
    return 0;
}
VANTRELL_API qint32 GetRegisterData(qint32, qint32, QString *, qint32, QByteArray *, qint32)
{
    // Neither the QString nor the QByteArray is written to, so the caller's buffers keep their
    // contents.
    return 0;
}
VANTRELL_API qint32 SetRegisterData(QString *, qint32, QString *, qint32, QByteArray *, qint32,
                                    qint32, qint32)
{
    return 0;
}
}
