// The smallest host of the Vantrell driver (docs/INTEGRATION.md explains it):
// loads the library, polls two variables over a serial device or pty at 9600
// baud and prints their values after every poll cycle.
//   minimal-host LIBRARY DEVICE [CYCLES]
#include <vantrell.h>

#include <QLibrary>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// One exchange under the host's line discipline: what a late reply left on the
// line is discarded, the line stays silent for the frame gap (3.5 characters
// of 11 bits at 9600 baud), the frame goes out, and the reply is collected
// until replyLength bytes are in or the line is silent for the response
// time-out (500 ms).
static int Exchange(int line, const ComRequest &request, QByteArray *reply)
{
    tcflush(line, TCIFLUSH);
    usleep(4000);
    if (write(line, request.frame.constData(), size_t(request.frameLength)) < 0)
        return 0;
    reply->resize(request.replyLength);
    int got = 0;
    pollfd ready = {line, POLLIN, 0};
    for (ssize_t n = 0; got < request.replyLength && poll(&ready, 1, 500) > 0; got += int(n)) {
        if ((n = read(line, reply->data() + got, size_t(request.replyLength - got))) <= 0)
            break;
    }
    return got;
}

#define RESOLVE(name) const auto name##Fn = reinterpret_cast<decltype(&name)>(lib.resolve(#name))

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: minimal-host LIBRARY DEVICE [CYCLES]\n");
        return 2;
    }
    QLibrary lib(QString::fromLocal8Bit(argv[1]));
    RESOLVE(QueryQtVersion); // first: a driver built against another Qt is refused
    if (QueryQtVersionFn && QueryQtVersionFn() >> 16 != QT_VERSION >> 16) {
        std::fprintf(stderr,
                     "minimal-host: the driver was built against Qt %d, this host uses %s\n",
                     QueryQtVersionFn() >> 16, QT_VERSION_STR);
        return 3;
    }
    RESOLVE(SetComInfo);
    RESOLVE(ReCreatReadVarList);
    RESOLVE(ComCommunication);
    RESOLVE(DataCom);
    RESOLVE(GetRegisterData);
    if (!QueryQtVersionFn || !SetComInfoFn || !ReCreatReadVarListFn || !ComCommunicationFn ||
        !DataComFn || !GetRegisterDataFn) {
        std::fprintf(stderr, "minimal-host: %s\n", qPrintable(lib.errorString()));
        return 3;
    }
    const int line = open(argv[2], O_RDWR | O_NOCTTY);
    termios mode = {};
    if (line < 0 || tcgetattr(line, &mode) != 0) {
        std::perror(argv[2]);
        return 4;
    }
    cfmakeraw(&mode);
    cfsetspeed(&mode, B9600);
    tcsetattr(line, TCSANOW, &mode);

    static ComInfo info = {}; // must outlive the driver's use of it
    info.words[ComInfo::maxWords] = 32;
    info.words[ComInfo::defaultStation] = 1;
    info.words[ComInfo::retryLimit] = 2;
    SetComInfoFn(&info);
    HostVar words = {0, AreaMW, 1, {}, QString::fromLatin1("0"), QString::fromLatin1("MW0"), 2};
    HostVar bits = {0, AreaMX, 1, {}, QString::fromLatin1("0.0"), QString::fromLatin1("MX0.0"), 3};
    QList<HostVar *> variables;
    variables << &words << &bits;
    ReCreatReadVarListFn(&variables);

    QByteArray reply, w, b;
    for (int cycle = 0, cycles = argc > 3 ? QByteArray(argv[3]).toInt() : 10; cycle < cycles;) {
        if (const ComRequest *request = ComCommunicationFn()) {
            const VarInfo *result = DataComFn(&reply, Exchange(line, *request, &reply));
            if (result->status != StatusOk && result->status != StatusRetry)
                std::printf("area %d address %d: status %d\n", result->area, result->address,
                            result->status);
        }
        // Raised by the driver, lowered by the host: a shared word, accessed atomically.
        if (LoadComInfoWord(&info, ComInfo::cycleDone) == 1) {
            StoreComInfoWord(&info, ComInfo::cycleDone, 0);
            GetRegisterDataFn(0, AreaMW, &words.addressText, 1, &w, 2); // low byte first
            GetRegisterDataFn(0, AreaMX, &bits.addressText, 1, &b, 3);  // one byte per bit
            std::printf("cycle %d: MW0 = %d %d  MX0.0 = %d %d %d\n", ++cycle,
                        quint8(w.at(1)) << 8 | quint8(w.at(0)),
                        quint8(w.at(3)) << 8 | quint8(w.at(2)), b.at(0), b.at(1), b.at(2));
        }
    }
    return 0;
}
