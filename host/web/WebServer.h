#ifndef VANTRELL_HOST_WEB_WEBSERVER_H
#define VANTRELL_HOST_WEB_WEBSERVER_H

#include "runtime/ExchangeObserver.h"
#include "runtime/Host.h"
#include "runtime/HostConfig.h"
#include "runtime/LineHealth.h"

#include <QString>

#include <functional>
#include <memory>

namespace host {

// Where the web view listens and what it allows.
struct WebSettings {
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 0; // 0: any free port (the one taken is printed)
    bool writes = false;
    QString linkName; // shown in the page's title
};

// "[ADDRESS:]PORT" of --web: an IPv4 address, a name, or "[IPv6]", and a
// port 0..65535. Without an address the view is for this machine only.
bool ParseWebAddress(const QString &text, WebSettings *settings, QString *error);

// A write the page asks for, carried out as the program carries out its
// --write: the value checked in the variable's format, the write queued, and
// its outcome waited for (bounded). Called on any web thread; the reason
// explains the result.
enum class WebWriteResult {
    Done,       // the PLC confirmed it
    Failed,     // it did not: the reason says why
    BadValue,   // the value does not fit the variable (nothing sent)
    NotWritable // the variable cannot be written (nothing sent)
};
using WebWriter =
    std::function<WebWriteResult(qint32 variable, const QString &value, QString *reason)>;

// The web view of the line: one page (scripts and styles served from the
// program), a stream of changes (server-sent events), a JSON snapshot, the
// trace and the trends' history, and writes when allowed. It has threads of
// its own; the communication thread only hands it each exchange's bytes.
class WebServer {
public:
    // The host and health must outlive the server; without a writer, or
    // without settings.writes, every write is refused.
    WebServer(Host &host, const HostConfig &config, const LineHealth &health,
              const WebSettings &settings, WebWriter writer);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // To be subscribed to the host's line loop before the host starts.
    ExchangeObserver *observer();
    // Listens and serves; false (with the reason) when the address cannot
    // be listened on. After the host has started.
    bool start(QString *error);
    void stop();

    quint16 port() const;
    QString url() const;
    // The secret every write must carry (in the X-Vantrell-Token header);
    // empty without writes.
    QString token() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace host

#endif
