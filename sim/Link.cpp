/*
 * Opens the one line the simulator serves on, a pseudo-terminal, a serial device or a loopback TCP
 * port, and moves raw bytes over it without knowing about frames. open() stores the link kind and
 * sets up the matching descriptor; on failure it returns false with a text in error. A pty or
 * device is read and written through data_, while TCP has only a listening socket there and gets a
 * descriptor per client from accept(). After a successful setup these descriptors are
 * non-blocking, so read() and write() report "nothing now" instead of waiting.
 */
#include "Link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace plcsim {

namespace {

// Reads errno as the failed call left it, so call this before any other system call can overwrite
// it.
std::string SystemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// The current flags are read first because F_SETFL replaces the whole set.
void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// termios takes B constants, which need not equal the numeric rate, hence the table. An unlisted
// rate returns false and leaves speed unset.
bool SpeedOf(int baud, speed_t &speed)
{
    static const struct {
        int baud;
        speed_t speed;
    } speeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000}};
    for (const auto &entry : speeds) {
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

} // namespace

// Also cleans up after an open() that failed halfway. Client descriptors from accept() are not
// kept here, so the caller must close them.
Link::~Link()
{
    for (int fd : {data_, listen_, ptySlave_})
        if (fd >= 0)
            close(fd);
}

bool Link::open(const Options &options, std::string &error)
{
    // Stored before anything is opened, since read() later judges a closed line by it.
    kind_ = options.link;
    switch (kind_) {
    case LinkKind::Pty:
        return openPty(error);
    case LinkKind::Device:
        return openDevice(options, error);
    case LinkKind::Tcp:
    case LinkKind::ModbusTcp:
        return openTcp(options.tcpPort, error);
    case LinkKind::None:
        break;
    }
    error = "no link";
    return false;
}

bool Link::openPty(std::string &error)
{
    data_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The terminal side can be opened only after grantpt and unlockpt have succeeded.
    if (data_ < 0 || grantpt(data_) != 0 || unlockpt(data_) != 0) {
        error = SystemError("pseudo-terminal");
        return false;
    }
    const char *name = ptsname(data_);
    if (name == nullptr) {
        error = SystemError("ptsname");
        return false;
    }
    announcement_ = std::string("PTY ") + name;
    // Raw mode on the terminal side: no echo of the replies back to us, no
    // translation of CR/LF or other control bytes in frames.
    ptySlave_ = ::open(name, O_RDWR | O_NOCTTY);
    termios settings{};
    if (ptySlave_ < 0 || tcgetattr(ptySlave_, &settings) != 0) {
        error = SystemError(name);
        return false;
    }
    cfmakeraw(&settings);
    if (tcsetattr(ptySlave_, TCSANOW, &settings) != 0) {
        error = SystemError(name);
        return false;
    }
    // ptySlave_ stays open although nothing is read from it: on Linux, reading the master fails
    // once no terminal side is open, so a master program closing its end would otherwise end the
    // link.
    SetNonBlocking(data_);
    return true;
}

bool Link::openDevice(const Options &options, std::string &error)
{
    speed_t speed;
    if (!SpeedOf(options.baud, speed)) {
        error = "--baud " + std::to_string(options.baud) + " is not a standard rate";
        return false;
    }
    // O_NONBLOCK also keeps the open itself from waiting for a carrier signal.
    data_ = ::open(options.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (data_ < 0) {
        error = SystemError(options.device);
        return false;
    }
    termios settings{};
    if (tcgetattr(data_, &settings) != 0) {
        error = SystemError(options.device + " (not a serial device?)");
        return false;
    }
    cfmakeraw(&settings);
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    // Clears what the port's previous user may have left set, because the lines below only add
    // bits.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // dataBits must be 5 to 8, as it indexes the table: 8 gives sizes[3], CS8. CLOCAL ignores the
    // modem control lines and CREAD enables the receiver.
    settings.c_cflag |= sizes[options.dataBits - 5] | CLOCAL | CREAD;
    // Any parity letter other than N and O selects even parity.
    if (options.parity != 'N')
        settings.c_cflag |= PARENB | (options.parity == 'O' ? PARODD : 0);
    if (options.stopBits == 2)
        settings.c_cflag |= CSTOPB;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(data_, TCSANOW, &settings) != 0) {
        error = SystemError(options.device);
        return false;
    }
    // Drops bytes queued before the new settings took effect.
    tcflush(data_, TCIOFLUSH);
    return true;
}

bool Link::openTcp(int port, std::string &error)
{
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listen_ < 0) {
        error = SystemError("socket");
        return false;
    }
    const int on = 1;
    // Lets a restarted simulator bind its port while old connections linger in TIME_WAIT.
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // getsockname overwrites address with the port really bound, so port 0 announces the one the
    // system picked.
    if (bind(listen_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listen_, 4) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        error = SystemError("TCP port " + std::to_string(port));
        return false;
    }
    SetNonBlocking(listen_);
    announcement_ = "TCP 127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    return true;
}

// Returns -1 with peer untouched when no client is waiting or the call fails; otherwise the caller
// owns the descriptor.
int Link::accept(std::string &peer)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const int client = ::accept(listen_, reinterpret_cast<sockaddr *>(&address), &size);
    if (client < 0)
        return -1;
    const int on = 1;
    // Replies go out as they are written; a pause fault must be a pause.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SetNonBlocking(client);
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    peer = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    return client;
}

// Replaces the contents of bytes with at most 1024 new ones, and only when the result is Data.
Link::ReadResult Link::read(int fd, std::vector<std::uint8_t> &bytes, std::string &error)
{
    std::uint8_t chunk[1024];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
        bytes.assign(chunk, chunk + got);
        return ReadResult::Data;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return ReadResult::Nothing;
    // On TCP, end of stream and read errors alike cost just this client, so error stays unset; on
    // the other links they are failures of the line itself.
    if (IsTcp(kind_))
        return ReadResult::PeerGone;
    error = got == 0 ? std::string("line closed") : SystemError("read");
    return ReadResult::Failed;
}

// May take fewer bytes than length; the caller has to offer the rest again. 0 means try later, -1
// a real error.
long Link::write(int fd, const std::uint8_t *bytes, std::size_t length)
{
    const ssize_t written = ::write(fd, bytes, length);
    if (written >= 0)
        return static_cast<long>(written);
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    return -1;
}

} // namespace plcsim
