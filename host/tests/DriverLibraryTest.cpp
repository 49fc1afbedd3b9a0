// Loading the driver by path, the way an HMI runtime does, and refusing a
// library that is not there or lacks an export.

#include "runtime/DriverLibrary.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Loads the driver into a fresh DriverLibrary and works only through the function table that api()
// returns. It first checks the entries for null, then calls four of them. The load is an ASSERT
// because the calls below would go through null pointers if it had failed.
TEST(DriverLibrary, BuiltDriverProvidesEveryExport)
{
    host::DriverLibrary library;
    QString error;
    ASSERT_TRUE(library.load(QStringLiteral(DRIVER_PATH), &error)) << error.toStdString();
    const host::DriverApi &api = library.api();
    // The entries have different signatures, so each is cast to const void * to let one loop
    // compare them all with null. The casts serve only that comparison; nothing is called through
    // them.
    const void *functions[] = {reinterpret_cast<const void *>(api.QueryDriverVersion),
                               reinterpret_cast<const void *>(api.QueryQtVersion),
                               reinterpret_cast<const void *>(api.SetComInfo),
                               reinterpret_cast<const void *>(api.FlashLocalRegister),
                               reinterpret_cast<const void *>(api.RegistCallBackFuncIntf),
                               reinterpret_cast<const void *>(api.QueryFinishFlag),
                               reinterpret_cast<const void *>(api.ComCommunication),
                               reinterpret_cast<const void *>(api.DataCom),
                               reinterpret_cast<const void *>(api.PLCAddressChangeIntef),
                               reinterpret_cast<const void *>(api.ReCreatReadVarList),
                               reinterpret_cast<const void *>(api.AddListReadVar),
                               reinterpret_cast<const void *>(api.AddListWriteVar),
                               reinterpret_cast<const void *>(api.AddListOnceReadVar),
                               reinterpret_cast<const void *>(api.GetRegisterData),
                               reinterpret_cast<const void *>(api.SetRegisterData)};
    for (const void *function : functions)
        EXPECT_NE(function, nullptr);
    // Nothing has been configured or sent at this point, so the finish flag must already read 1 in
    // a newly loaded driver.
    EXPECT_EQ(api.QueryFinishFlag(), 1);
    // QT_VERSION comes from the headers this test was compiled with, so the driver must be built
    // against the same Qt release, down to the patch number.
    EXPECT_EQ(api.QueryQtVersion(), QT_VERSION);
    EXPECT_EQ(api.QueryDriverVersion(), VANTRELL_VERSION);
    QString text = QStringLiteral("2.5");
    // Bit addresses are byte.bit: "2.5" is 2 * 8 + 5 = 21.
    EXPECT_EQ(api.PLCAddressChangeIntef(AreaQX, &text), 21);
}

TEST(DriverLibrary, RefusesALibraryThatIsMissingOrIncomplete)
{
    // Each message is only the beginning of the expected error, so text that follows it, such as a
    // loader's own reason, does not matter.
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {QStringLiteral("/nonexistent/libvantrell.so"),
         QStringLiteral("driver library /nonexistent/libvantrell.so not found")},
        {QStringLiteral(STUB_DRIVER_PATH),
         QStringLiteral("driver library %1 does not export DataCom")
             .arg(QStringLiteral(STUB_DRIVER_PATH))},
        // A driver built against Qt 4 is refused before any Qt object crosses.
        {QStringLiteral(QT4_STUB_DRIVER_PATH),
         QStringLiteral("driver library %1 was built against Qt 4.8.7; this host uses Qt %2")
             .arg(QStringLiteral(QT4_STUB_DRIVER_PATH), QLatin1String(QT_VERSION_STR))},
        // A file that is not a library at all: this source's own directory.
        {QFileInfo(QStringLiteral(__FILE__)).absolutePath(),
         QStringLiteral("cannot load driver library %1")
             .arg(QFileInfo(QStringLiteral(__FILE__)).absolutePath())},
    };
    for (const auto &c : cases) {
        // A new object for each case keeps a failed load from influencing the next one.
        host::DriverLibrary library;
        QString error;
        EXPECT_FALSE(library.load(c.path, &error)) << c.path.toStdString();
        EXPECT_TRUE(error.startsWith(c.message)) << error.toStdString();
        EXPECT_FALSE(library.isLoaded());
        // A refused load must leave no entry behind in the table; SetComInfo is the one looked at.
        EXPECT_EQ(library.api().SetComInfo, nullptr);
    }
}

} // namespace
