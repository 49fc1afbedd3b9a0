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

    int dataFd() const { return data_; } // -1 while no TCP client is connected
    int listenFd() const { return data_ < 0 ? listen_ : -1; }
    void acceptClient();

    enum class ReadResult { Data, Nothing, PeerGone, Failed };
    ReadResult read(std::vector<std::uint8_t> &bytes, std::string &error);
    // Writes what the line takes now; returns the number of bytes written,
    // or -1 when the peer is gone.
    long write(const std::uint8_t *bytes, std::size_t length);

private:
    bool openPty(std::string &error);
    bool openDevice(const Options &options, std::string &error);
    bool openTcp(int port, std::string &error);
    void dropClient();

    LinkKind kind_ = LinkKind::None;
    int data_ = -1;
    int listen_ = -1;
    int ptySlave_ = -1; // held open so the line stays up between clients
    std::string announcement_;
};

} // namespace plcsim

#endif
