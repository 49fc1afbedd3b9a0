// Placeholder until this room is built.
#include "driver/Vantrell.h"
qint32 Vantrell::GetRegisterData(qint32, const QString *, qint32, QByteArray *, qint32) { return 0; }
qint32 Vantrell::SetRegisterData(const QString *, qint32, const QString *, qint32, const QByteArray *, qint32, qint32, qint32) { return 0; }
