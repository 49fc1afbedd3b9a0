// The line the simulated PLC listens on: a pseudo-terminal, a serial device
// or a TCP port (carrying raw RTU frames or Modbus TCP).
#ifndef PLCSIM_LINK_H
#define PLCSIM_LINK_H

#include "Options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plcsim {

class Link {
public:
    Link() = default;
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    bool open(const Options &options, std::string &error);
    // "PTY /dev/pts/N" or "TCP 127.0.0.1:PORT"; empty for a device.
    const std::string &announcement() const { return announcement_; }

    // The serial line (pseudo-terminal or device); -1 for TCP.
    int lineFd() const { return data_; }
    // The listening socket of TCP; -1 for a serial line.
    int listenFd() const { return listen_; }
    // A new TCP client, non-blocking, with its address in `peer`; -1 when
    // none is waiting. The caller closes it.
    int accept(std::string &peer);

    enum class ReadResult { Data, Nothing, PeerGone, Failed };
    // From the line or a TCP client.
    ReadResult read(int fd, std::vector<std::uint8_t> &bytes, std::string &error);
    // Writes what the line or client takes now; returns the number of bytes
    // written, or -1 when it failed (a TCP client: it is gone).
    long write(int fd, const std::uint8_t *bytes, std::size_t length);

private:
    bool openPty(std::string &error);
    bool openDevice(const Options &options, std::string &error);
    bool openTcp(int port, std::string &error);

    LinkKind kind_ = LinkKind::None;
    int data_ = -1;
    int listen_ = -1;
    int ptySlave_ = -1; // held open so the line stays up between clients
    std::string announcement_;
};

} // namespace plcsim

#endif
