/*
 * Serves the line's web page, its JSON endpoints and its event streams over HTTP, and passes
 * writes on to a callback. Every request first goes through screen(), then to the handler that
 * route() registered. The handlers run on the server's worker threads and read the states, trends
 * and trace lines that the sampler and the trace feed hold, while two atomic counters limit open
 * streams and pending writes. start() binds the port, starts the sampler and only then listens;
 * stop() ends the sampler before the server, so that waiting streams finish first.
 */
#include "WebServer.h"

#include "LineSampler.h"
#include "TraceFeed.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

// The page's files are compiled in (web.qrc); a resource of a static library
// is registered by name, outside every namespace.
static void RegisterPageResources()
{
    Q_INIT_RESOURCE(web);
}

namespace host {

namespace {

constexpr qint32 MaxStreams = 8;        // open event streams at once
constexpr qint32 MaxWrites = 4;         // writes waited for at once
// An open stream and a write under way each hold a worker. At both limits that is 8 + 4 = 12 of
// the 16, which leaves 4 for pages and short requests.
constexpr qint32 WorkerThreads = 16;    // streams, and requests beside them
constexpr size_t MaxRequestBody = 4096; // a write's JSON is a few dozen bytes
constexpr qint32 TraceLinesKept = 2000; // in the host, for all pages
constexpr qint32 TracePerMessage = 200; // per stream message; more are dropped, and said
constexpr qint32 KeepAliveMs = 10000;   // a comment on an idle stream, to notice a gone page
const char *const TokenHeader = "X-Vantrell-Token";

// No script, style, font or image from anywhere but this host; no frames,
// no forms, no plugins.
const char *const ContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// `path` is what the browser asks for, `resource` the name of the compiled-in file, and `type` its
// Content-Type. start() compares the length of the table below with the number of files loaded.
struct PageFile {
    const char *path;
    const char *resource;
    const char *type;
};

const PageFile PageFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/web/app.css", "text/css; charset=utf-8"},
    {"/chart.js", ":/web/chart.js", "text/javascript; charset=utf-8"},
    {"/icon.svg", ":/web/icon.svg", "image/svg+xml"},
};

std::string Utf8(const QString &text)
{
    return text.toStdString();
}

QString Text(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string JsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

void SendJson(httplib::Response &res, int status, const QJsonObject &object)
{
    res.status = status;
    res.set_content(JsonText(object), "application/json");
}

void SendError(httplib::Response &res, int status, const QString &message)
{
    SendJson(res, status, QJsonObject{{QStringLiteral("error"), message}});
}

QString RandomToken()
{
    std::random_device device;
    QString token;
    // Each number is padded to 8 hex digits (31 becomes 0000001f), so the token has 32 digits
    // whatever the numbers are.
    for (qint32 i = 0; i < 4; ++i)
        token += QStringLiteral("%1").arg(quint32(device()), 8, 16, QLatin1Char('0'));
    return token;
}

// Compares in a time that does not depend on where the texts differ.
bool SameSecret(const std::string &given, const std::string &secret)
{
    // The loop below indexes `secret` by the length of `given`, so the lengths must agree first.
    if (given.size() != secret.size())
        return false;
    unsigned char difference = 0;
    // A differing byte leaves a bit set that later bytes cannot clear, so the loop needs no early
    // exit.
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return difference == 0;
}

bool IsLoopbackName(const std::string &hostHeader)
{
    // Host: NAME[:PORT] or [IPV6][:PORT]
    std::string name = hostHeader;
    if (!name.empty() && name[0] == '[') {
        // The colons inside the brackets belong to the address, so the port is not looked for
        // here. In [ABC]:80 the closing bracket is at 4, and substr(1, 3) leaves ABC.
        name = name.substr(1, name.find(']') - 1);
    } else {
        const size_t colon = name.rfind(':');
        if (colon != std::string::npos)
            name = name.substr(0, colon);
    }
    if (name == "localhost")
        return true;
    QHostAddress address;
    return address.setAddress(Text(name)) && address.isLoopback();
}

QString EventText(const char *event, const QJsonObject &data)
{
    // An empty line ends a message of an event stream. Compact JSON escapes line breaks within
    // strings, so the data stays on its one line.
    return QStringLiteral("event: %1\ndata: %2\n\n")
        .arg(QLatin1String(event),
             QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)));
}

QJsonArray TraceJson(const QVector<TraceFeed::Line> &lines)
{
    QJsonArray array;
    // JSON numbers are doubles here, which hold line numbers exactly up to 2^53.
    for (const TraceFeed::Line &line : lines)
        array.append(QJsonObject{{QStringLiteral("seq"), double(line.seq)},
                                 {QStringLiteral("station"), line.station},
                                 {QStringLiteral("direction"), line.direction},
                                 {QStringLiteral("text"), line.text}});
    return array;
}

} // namespace

// Splits at the last colon. "8080" has none, so it is all port and the address already in
// `settings` stays. A last colon inside brackets is part of the address; such a text has no port
// and is refused. `settings` changes only on success and `error` only on failure.
bool ParseWebAddress(const QString &text, WebSettings *settings, QString *error)
{
    QString address = settings->address;
    QString port = text;
    const qint32 colon = qint32(text.lastIndexOf(QLatin1Char(':')));
    if (colon >= 0 &&
        !(text.startsWith(QLatin1Char('[')) && text.indexOf(QLatin1Char(']')) > colon)) {
        address = text.left(colon);
        port = text.mid(colon + 1);
        // The brackets only separate the address from the port; they are stored without, and url()
        // puts them back.
        if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
            address = address.mid(1, address.size() - 2);
    }
    bool ok = false;
    const qint32 number = port.toInt(&ok);
    if (!ok || number < 0 || number > 65535) {
        *error = QStringLiteral("--web %1: the port must be a number 0..65535 (0: any free port), "
                                "as PORT or ADDRESS:PORT")
                     .arg(text);
        return false;
    }
    // Reached with an empty address by a text such as ":8080", which names a port but nothing
    // before the colon.
    if (address.isEmpty() || address.contains(QLatin1Char(' '))) {
        *error = QStringLiteral("--web %1: the address before the port is empty or not an address")
                     .arg(text);
        return false;
    }
    settings->address = address;
    settings->port = quint16(number);
    return true;
}

// One open event stream: what it has sent so far.
struct StreamClient {
    // Holding the state keeps it alive for the next comparison, even after the sampler has
    // replaced it with newer ones.
    std::shared_ptr<const LineState> sent;
    quint64 traceSeq = 0;
};

struct WebServer::Impl {
    Impl(Host &line, const HostConfig &config, const LineHealth &lineHealth,
         const WebSettings &given, WebWriter pageWriter)
        : host(line), settings(given), writer(std::move(pageWriter)),
          trace(config.descriptorFrames, TraceLinesKept), sampler(line, lineHealth, trace),
          secret(given.writes ? RandomToken() : QString())
    {
        RegisterPageResources();
        // A file that cannot be opened is left out here without a message; start() sees that the
        // count is short and refuses to run.
        for (const PageFile &file : PageFiles) {
            QFile resource(QLatin1String(file.resource));
            if (resource.open(QIODevice::ReadOnly))
                pages.emplace_back(file, resource.readAll().toStdString());
        }
    }

    void route();
    httplib::Server::HandlerResponse screen(const httplib::Request &req, httplib::Response &res);
    void snapshot(httplib::Response &res);
    void events(httplib::Response &res);
    bool streamStep(StreamClient &client, httplib::DataSink &sink);
    void history(const httplib::Request &req, httplib::Response &res);
    void traceLines(const httplib::Request &req, httplib::Response &res);
    void write(const httplib::Request &req, httplib::Response &res);
    QJsonObject snapshotJson(quint64 *traceSeq);

    Host &host;
    const WebSettings settings;
    const WebWriter writer;
    // Must stay declared before `sampler`, which is constructed with a reference to it. Members
    // are built in this order and destroyed in reverse, so the feed also outlives the sampler.
    TraceFeed trace;
    LineSampler sampler;
    // Set once in the constructor and const from then on, so the worker threads read it without a
    // lock. It is empty when writes are off.
    const QString secret;
    std::vector<std::pair<PageFile, std::string>> pages;
    httplib::Server server;
    std::thread thread;
    int boundPort = 0;
    // Changed by several worker threads at once. events() and write() count themselves in first
    // and then test the result, so two requests cannot both take the last place.
    std::atomic<qint32> streams{0};
    std::atomic<qint32> writes{0};
};

// Runs before routing for each request. The headers are set first so that a refusal carries them
// too; Handled ends the request here, Unhandled lets it go on to its handler.
httplib::Server::HandlerResponse WebServer::Impl::screen(const httplib::Request &req,
                                                         httplib::Response &res)
{
    res.set_header("Content-Security-Policy", ContentSecurityPolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    // A page of another site that has its name point at 127.0.0.1 (DNS
    // rebinding) sends its own name: a view for this machine only answers
    // this machine's names.
    if (QHostAddress(settings.address).isLoopback() ||
        settings.address == QLatin1String("localhost")) {
        if (!IsLoopbackName(req.get_header_value("Host"))) {
            SendError(res, 421,
                      QStringLiteral("this view answers only to 127.0.0.1 or localhost (Host: %1)")
                          .arg(Text(req.get_header_value("Host"))));
            return httplib::Server::HandlerResponse::Handled;
        }
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void WebServer::Impl::route()
{
    server.new_task_queue = [] { return new httplib::ThreadPool(WorkerThreads); };
    server.set_payload_max_length(MaxRequestBody);
    server.set_read_timeout(5, 0);
    // Also bounds a stream: if a page takes no bytes for 5 seconds, the write fails and the stream
    // ends.
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(100);
    server.set_pre_routing_handler(
        [this](const httplib::Request &req, httplib::Response &res) { return screen(req, res); });
    for (const auto &page : pages) {
        // The handlers keep pointers into `pages`, so the vector must not change once route() has
        // run.
        const std::string *body = &page.second;
        const char *type = page.first.type;
        server.Get(page.first.path, [body, type](const httplib::Request &, httplib::Response &res) {
            res.set_content(*body, type);
        });
    }
    server.Get("/api/snapshot",
               [this](const httplib::Request &, httplib::Response &res) { snapshot(res); });
    server.Get("/api/events",
               [this](const httplib::Request &, httplib::Response &res) { events(res); });
    server.Get("/api/history",
               [this](const httplib::Request &req, httplib::Response &res) { history(req, res); });
    server.Get("/api/trace", [this](const httplib::Request &req, httplib::Response &res) {
        traceLines(req, res);
    });
    server.Post("/api/write",
                [this](const httplib::Request &req, httplib::Response &res) { write(req, res); });
    server.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        // A handler's own error already has its JSON body and is left alone. What remains are
        // errors raised by the server itself, such as an unknown path or a body that is too large.
        if (!res.body.empty())
            return;
        QString message;
        switch (res.status) {
        case 404:
            message = QStringLiteral("no %1 %2 here: the page is /, the endpoints GET "
                                     "/api/snapshot, /api/events, /api/history?name=NAME, "
                                     "/api/trace and POST /api/write")
                          .arg(Text(req.method), Text(req.path));
            break;
        case 413:
            message = QStringLiteral("the request's body is over %1 bytes").arg(MaxRequestBody);
            break;
        case 414:
            message = QStringLiteral("the request's address is too long");
            break;
        default:
            message = QStringLiteral("the request cannot be served (HTTP %1)").arg(res.status);
        }
        SendError(res, res.status, message);
    });
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
            SendError(res, 500, QStringLiteral("the request failed inside the host"));
        });
}

QJsonObject WebServer::Impl::snapshotJson(quint64 *traceSeq)
{
    // The shared pointer keeps this one state whole while the JSON is made, even if the sampler
    // publishes a newer one meanwhile.
    const std::shared_ptr<const LineState> state = sampler.current();
    QJsonObject object = SnapshotJson(sampler, *state);
    quint64 skipped = 0;
    const QVector<TraceFeed::Line> lines = trace.since(0, TraceLinesKept, &skipped);
    object.insert(QStringLiteral("trace"), TraceJson(lines));
    object.insert(QStringLiteral("writes"), settings.writes);
    object.insert(QStringLiteral("link"), settings.linkName);
    object.insert(QStringLiteral("traceKept"), TraceLinesKept);
    object.insert(QStringLiteral("trendPoints"), sampler.history().pointLimit());
    // Tells a stream where its trace goes on: the last line in this snapshot, so that the first
    // delta neither repeats nor misses lines. A plain snapshot request passes null.
    if (traceSeq)
        *traceSeq = lines.isEmpty() ? trace.lastSeq() : lines.last().seq;
    return object;
}

void WebServer::Impl::snapshot(httplib::Response &res)
{
    SendJson(res, 200, snapshotJson(nullptr));
}

void WebServer::Impl::events(httplib::Response &res)
{
    // A refused request must take itself out of the count again. An accepted one is taken out by
    // the last callback below, when the server releases the response, however the stream ended.
    if (++streams > MaxStreams) {
        --streams;
        res.set_header("Retry-After", "5");
        SendError(
            res, 503,
            QStringLiteral("%1 event streams are open, the most this view serves").arg(MaxStreams));
        return;
    }
    // The server calls the provider repeatedly after this function has returned, so the client's
    // progress must live as long as the callback that shares it.
    auto client = std::make_shared<StreamClient>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, client](size_t, httplib::DataSink &sink) { return streamStep(*client, sink); },
        [this](bool) { --streams; });
}

// One message of a stream: the snapshot first, then a delta per new state
// of the line (or a comment while nothing changes). A page that reads
// slowly gets fewer, larger deltas; of the trace only the newest lines, and
// how many it missed.
bool WebServer::Impl::streamStep(StreamClient &client, httplib::DataSink &sink)
{
    QString message;
    if (!client.sent) {
        // Taken before snapshotJson() fetches the current state for itself. If a newer state
        // appears in between, the next delta repeats some of it instead of leaving it out.
        client.sent = sampler.current();
        message =
            QStringLiteral("retry: 2000\n") + EventText("snapshot", snapshotJson(&client.traceSeq));
    } else {
        std::shared_ptr<const LineState> next =
            sampler.waitNewer(client.sent->version, KeepAliveMs);
        // The wait also ends when the sampler stops. done() closes the chunked body properly, and
        // true reports that this was no failure.
        if (sampler.stopping()) {
            sink.done();
            return true;
        }
        // The wait ran out with nothing new. A line that starts with a colon is ignored by the
        // browser, yet sending it makes a lost connection show. traceSeq stays as it is, so trace
        // lines added meanwhile go with the next delta.
        if (next->version == client.sent->version) {
            message = QStringLiteral(": idle\n\n");
        } else {
            // The comparison is with the state last sent, not the one before `next`: a page at
            // version 5 that finds version 9 gets one delta over all four steps.
            QJsonObject delta = DeltaJson(*client.sent, *next);
            quint64 skipped = 0;
            const QVector<TraceFeed::Line> lines =
                trace.since(client.traceSeq, TracePerMessage, &skipped);
            if (!lines.isEmpty()) {
                delta.insert(QStringLiteral("trace"), TraceJson(lines));
                client.traceSeq = lines.last().seq;
            }
            if (skipped > 0)
                delta.insert(QStringLiteral("traceDropped"), double(skipped));
            client.sent = next;
            message = EventText("delta", delta);
        }
    }
    const QByteArray bytes = message.toUtf8();
    // False, when the page can no longer be written to, makes the server end the stream and
    // release its place.
    return sink.write(bytes.constData(), size_t(bytes.size()));
}

void WebServer::Impl::history(const httplib::Request &req, httplib::Response &res)
{
    const QString name = Text(req.get_param_value("name"));
    const qint32 index = host.find(name);
    if (name.isEmpty() || index < 0) {
        SendError(res, 404,
                  QStringLiteral("no variable '%1' (ask /api/history?name=NAME)").arg(name));
        return;
    }
    // A known variable may still have no series. That is answered with 404 as well, but with a
    // text of its own, so the caller can tell it from a wrong name.
    const qint32 series = sampler.trendSeries(index);
    if (series < 0) {
        SendError(res, 404,
                  QStringLiteral("'%1' has no history: only variables of one number each have "
                                 "one, the first %2 of them")
                      .arg(name)
                      .arg(LineSampler::TrendedVariables));
        return;
    }
    QJsonArray points;
    // Each point becomes a pair [milliseconds, value], oldest first. series() returns a copy, so
    // the sampler can add samples while the JSON is made.
    for (const TrendHistory::Point &point : sampler.history().series(series))
        points.append(QJsonArray{double(point.atMs), point.value});
    SendJson(res, 200,
             QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("points"), points}});
}

void WebServer::Impl::traceLines(const httplib::Request &req, httplib::Response &res)
{
    // Both flags start as true because a missing parameter is not converted and its default is
    // valid. Text that is no number, or a negative `after`, clears the flag and ends in the 400
    // below.
    bool ok = true;
    const quint64 after =
        req.has_param("after") ? Text(req.get_param_value("after")).toULongLong(&ok) : 0;
    bool limitOk = true;
    const qint32 limit = req.has_param("limit") ? Text(req.get_param_value("limit")).toInt(&limitOk)
                                                : TraceLinesKept;
    if (!ok || !limitOk || limit < 1 || limit > TraceLinesKept) {
        SendError(
            res, 400,
            QStringLiteral("after is a line number (0 or more), limit 1..%1").arg(TraceLinesKept));
        return;
    }
    quint64 skipped = 0;
    // The newest lines win: after=100 and limit=50 with 400 as the last line give 351 to 400 and
    // skipped = 250. `last` is read separately afterwards and can already be higher than the last
    // line given, so a caller goes on from the seq of that line.
    const QVector<TraceFeed::Line> lines = trace.since(after, limit, &skipped);
    SendJson(res, 200,
             QJsonObject{{QStringLiteral("lines"), TraceJson(lines)},
                         {QStringLiteral("skipped"), double(skipped)},
                         {QStringLiteral("last"), double(trace.lastSeq())}});
}

void WebServer::Impl::write(const httplib::Request &req, httplib::Response &res)
{
    // Must come before the token check: with writes off the secret is empty, and a request without
    // the header would match it.
    if (!settings.writes || !writer) {
        SendError(res, 403,
                  QStringLiteral("writes are off: vantrell-host was started without --web-write"));
        return;
    }
    if (!SameSecret(req.get_header_value(TokenHeader), Utf8(secret))) {
        SendError(res, 401,
                  QStringLiteral("a write needs the token vantrell-host printed at its start, in "
                                 "the %1 header")
                      .arg(QLatin1String(TokenHeader)));
        return;
    }
    QJsonParseError parseError{};
    // Both fields must be strings, so {"value": 5} is refused while {"value": "5"} goes on.
    // object() gives an empty object for anything else, which makes the lookups below harmless.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &parseError);
    const QJsonObject body = document.object();
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        !body.value(QStringLiteral("name")).isString() ||
        !body.value(QStringLiteral("value")).isString()) {
        SendError(res, 400,
                  QStringLiteral("the body must be JSON {\"name\": VARIABLE, \"value\": TEXT}"));
        return;
    }
    const QString name = body.value(QStringLiteral("name")).toString();
    const QString value = body.value(QStringLiteral("value")).toString();
    const qint32 index = host.find(name);
    if (index < 0) {
        SendError(res, 404, QStringLiteral("no variable '%1'").arg(name));
        return;
    }
    // Counted only once the request is known to be valid, so refused ones take no place. This
    // worker stays occupied until the writer returns.
    if (++writes > MaxWrites) {
        --writes;
        SendError(res, 503,
                  QStringLiteral("%1 writes are under way, the most at once").arg(MaxWrites));
        return;
    }
    QString reason;
    const WebWriteResult result = writer(index, value, &reason);
    --writes;
    // Maps the writer's result to the HTTP status and the word the page gets. The log line and the
    // answer are both produced from the matching row, so a new WebWriteResult needs a row here.
    static const struct {
        WebWriteResult result;
        int status;
        const char *state;
    } Answers[] = {{WebWriteResult::Done, 200, "done"},
                   {WebWriteResult::Failed, 502, "failed"},
                   {WebWriteResult::BadValue, 400, "refused"},
                   {WebWriteResult::NotWritable, 409, "refused"}};
    for (const auto &answer : Answers) {
        if (answer.result != result)
            continue;
        std::fprintf(stderr, "vantrell-host: web write %s=%s from %s:%d: %s (%s)\n",
                     name.toLocal8Bit().constData(), value.toLocal8Bit().constData(),
                     req.remote_addr.c_str(), req.remote_port, answer.state,
                     reason.toLocal8Bit().constData());
        SendJson(res, answer.status,
                 QJsonObject{{QStringLiteral("name"), name},
                             {QStringLiteral("value"), value},
                             {QStringLiteral("state"), QLatin1String(answer.state)},
                             {QStringLiteral("reason"), reason}});
    }
}

WebServer::WebServer(Host &host, const HostConfig &config, const LineHealth &health,
                     const WebSettings &settings, WebWriter writer)
    : impl(new Impl(host, config, health, settings, std::move(writer)))
{
}

WebServer::~WebServer()
{
    stop();
}

// The feed belongs to this object: whoever calls the observer must stop doing so before the
// WebServer is destroyed.
ExchangeObserver *WebServer::observer()
{
    return &impl->trace;
}

// The steps that can fail come before the threads start, so after a false return there is nothing
// to stop. `error` is set on each failure.
bool WebServer::start(QString *error)
{
    if (impl->pages.size() != sizeof PageFiles / sizeof PageFiles[0]) {
        *error = QStringLiteral("--web: the page's files are missing from this program");
        return false;
    }
    impl->route();
    const std::string address = Utf8(impl->settings.address);
    // Cleared so that a value left by an earlier call is not reported as the reason; if it is
    // still 0 after a failure, the message gives none.
    errno = 0;
    // Port 0 lets the system choose one, and the chosen number is what port() and url() report.
    // Both ways of binding are brought to one result: a port above 0, or a failure.
    impl->boundPort = impl->settings.port == 0 ? impl->server.bind_to_any_port(address)
                      : impl->server.bind_to_port(address, impl->settings.port)
                          ? impl->settings.port
                          : -1;
    if (impl->boundPort <= 0) {
        *error =
            QStringLiteral("--web %1:%2: cannot listen there%3")
                .arg(impl->settings.address)
                .arg(impl->settings.port)
                .arg(errno != 0
                         ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)))
                         : QString());
        return false;
    }
    // Before listening, because the handlers use the sampler's current state without checking that
    // there is one.
    impl->sampler.start();
    impl->thread = std::thread([this] { impl->server.listen_after_bind(); });
    return true;
}

void WebServer::stop()
{
    // The thread is joinable only between a successful start() and the first stop(), so a call
    // before or after that, such as the destructor's, does nothing.
    if (!impl->thread.joinable())
        return;
    // In the other order a stream with nothing to send could sit in its wait for up to
    // KeepAliveMs, 10 seconds, and the join below would wait with it.
    impl->sampler.stop(); // wakes the streams, which end
    impl->server.stop();
    impl->thread.join();
}

quint16 WebServer::port() const
{
    // A failed bind leaves -1, which would turn into 65535 in a quint16; it is reported as 0
    // instead.
    return quint16(qMax(0, impl->boundPort));
}

QString WebServer::url() const
{
    // An address with colons of its own needs brackets in a URL, or its end could not be told from
    // the port.
    const QString address = impl->settings.address.contains(QLatin1Char(':'))
                                ? QStringLiteral("[%1]").arg(impl->settings.address)
                                : impl->settings.address;
    return QStringLiteral("http://%1:%2/").arg(address).arg(port());
}

QString WebServer::token() const
{
    return impl->secret;
}

} // namespace host
