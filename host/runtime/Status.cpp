/*
 * Classifies driver status codes and turns them into text. A failure code is its family's base
 * plus a tag of 0 to 11, so both functions test ranges of twelve codes instead of single values.
 */
#include "Status.h"

namespace host {

bool IsNoReply(qint32 status)
{
    // Both ends count: base itself is tag 0 and base + 11 the last tag.
    const auto within = [status](qint32 base) { return status >= base && status <= base + 11; };
    return within(StatusNoReply) || within(StatusForeignNoReply);
}

QString StatusText(qint32 status)
{
    static const struct {
        qint32 base;
        const char *text;
    } families[] = {{StatusBadReply, "bad reply"},
                    {StatusNoReply, "no reply"},
                    {StatusBadLength, "bad length"},
                    {StatusForeignBadReply, "bad reply, other link"},
                    {StatusForeignNoReply, "no reply, other link"},
                    {StatusForeignBadLength, "bad length, other link"}};
    switch (status) {
    case NoStatus:
        return QStringLiteral("-");
    case StatusRetry:
        return QStringLiteral("retry");
    case StatusOk:
        return QStringLiteral("ok");
    case StatusOkForeign:
        return QStringLiteral("ok, other link");
    default:
        break;
    }
    // A failure code carries the item's tag (0..11) on its family's base.
    for (const auto &family : families) {
        // With a status of StatusNoReply + 3 the tag is 3 and the text "no reply +3"; tag 0 gives
        // the bare family text.
        const qint32 tag = status - family.base;
        if (tag >= 0 && tag <= 11) {
            const QString text = QLatin1String(family.text);
            return tag == 0 ? text : QStringLiteral("%1 +%2").arg(text).arg(tag);
        }
    }
    return QStringLiteral("status %1").arg(status);
}

} // namespace host
