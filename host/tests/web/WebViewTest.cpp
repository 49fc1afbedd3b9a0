// vantrell-host --web from the outside, over HTTP against the simulated
// PLC: the stream and the snapshot show the PLC's values and follow them, a
// dead station shows as backed off, writes need --web-write and the token,
// and bad requests get clear errors.

#include "WebHost.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <httplib.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Milliseconds. The HTTP clients take whole seconds, so they divide it by 1000 and get 20 s; the
// event stream and the raw sockets use it undivided.
constexpr qint32 DeadlineMs = 20000;

// gtest builds a new fixture for each test, so each has its own simulator, host and empty maps. A
// test that uses client calls start() first. Members are destroyed in reverse order: the client
// goes first, then the host, then the PLC it polls.
class WebView : public ::testing::Test {
protected:
    // The order is fixed: the host needs the PLC's pseudo-terminal, and the client needs the port,
    // which is asked for once the host runs. The function returns void because ASSERT_TRUE leaves
    // by a plain return.
    void start(const QStringList &arguments = {})
    {
        QString error;
        ASSERT_TRUE(plc.start(&error)) << error.toStdString();
        ASSERT_TRUE(web.start(plc.pty(), arguments, &error)) << error.toStdString();
        client.reset(new httplib::Client("127.0.0.1", web.port()));
        client->set_read_timeout(DeadlineMs / 1000, 0);
    }

    // Reads the event stream, keeping the variables' values and the
    // stations as the snapshot and the deltas give them, until `done` holds
    // (true) or the deadline passes (false).
    bool follow(const std::function<bool()> &done)
    {
        // A chunk from the network may end in the middle of an event or hold several, so the bytes
        // are gathered here until a blank line completes one.
        std::string buffer;
        bool reached = false;
        QDeadlineTimer deadline(DeadlineMs);
        httplib::Client stream("127.0.0.1", web.port());
        // The deadline is looked at only when data arrives. A stream that falls silent for two
        // seconds ends Get by this timeout instead, and follow() then returns false.
        stream.set_read_timeout(2, 0);
        stream.Get("/api/events", [&](const char *data, size_t length) {
            buffer.append(data, length);
            // Takes out one complete event per round. With "A\n\nB\n\nC" in the buffer, A and B
            // are applied and C waits for the next chunk.
            for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                apply(buffer.substr(0, end));
                buffer.erase(0, end + 2);
                // Asked after each event and not after each chunk, so a state that holds only
                // between two events of the same chunk is still seen.
                if (done()) {
                    reached = true;
                    // Returning false from the receiver makes httplib cancel the request, which is
                    // how an endless stream is left.
                    return false;
                }
            }
            return !deadline.hasExpired();
        });
        // Get's own result is not used: a cancelled request counts as an error there, even when
        // the condition was met.
        return reached;
    }

    // Brings the maps up to date with one event. A snapshot sets the numbering of the variables,
    // and the events after it refer to variables by that number.
    void apply(const std::string &message)
    {
        // An event without data is skipped and not counted in messages. The 6 added below is the
        // length of "data: ".
        const size_t data = message.find("data: ");
        if (data == std::string::npos)
            return;
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(message.substr(data + 6))).object();
        if (message.find("event: snapshot") != std::string::npos) {
            // The names are numbered anew by each snapshot: a variable's place in the array is its
            // index.
            names.clear();
            const QJsonArray variables = object.value(QStringLiteral("variables")).toArray();
            for (qint32 i = 0; i < variables.size(); ++i) {
                names[variables.at(i).toObject().value(QStringLiteral("name")).toString()] = i;
                readings[i] = variables.at(i).toObject();
            }
        } else {
            // A delta's keys are indexes written as text: "1" replaces readings[1]. The whole
            // reading is replaced, not merged, so a field absent from the delta is absent from the
            // reading afterwards.
            const QJsonObject changed = object.value(QStringLiteral("variables")).toObject();
            for (auto it = changed.begin(); it != changed.end(); ++it)
                readings[it.key().toInt()] = it.value().toObject();
        }
        // The stations come as a complete list or not at all; an event without them leaves the
        // last list standing.
        if (object.contains(QStringLiteral("stations")))
            stations = object.value(QStringLiteral("stations")).toArray();
        // Counts on across calls of follow(), so a test can remember the number and ask for events
        // beyond it.
        ++messages;
    }

    // Goes from the name to its index and from there to the reading. Before the first snapshot the
    // result is an empty object.
    QJsonObject reading(const char *name) { return readings[names[QLatin1String(name)]]; }
    QString value(const char *name)
    {
        // Values are compared as the text the page would show; a reading without a value gives an
        // empty string.
        return reading(name).value(QStringLiteral("value")).toString();
    }

    // Searches by the station's number, not its place in the list. A station not listed gives an
    // empty object, whose fields read as empty text or 0, so a condition in follow() simply stays
    // false.
    QJsonObject station(qint32 number)
    {
        for (const QJsonValue &entry : stations) {
            if (entry.toObject().value(QStringLiteral("station")).toInt() == number)
                return entry.toObject();
        }
        return QJsonObject();
    }

    // The result converts to false when no HTTP answer came at all, so callers assert it before
    // they look at the status.
    httplib::Result writeRequest(const std::string &body, const char *token)
    {
        httplib::Headers headers;
        // A null token leaves the header out altogether, which is a different case from sending a
        // wrong token.
        if (token)
            headers.emplace("X-Vantrell-Token", token);
        return client->Post("/api/write", headers, body, "application/json");
    }

    webtest::Plc plc;
    webtest::WebHost web;
    // Created in start(), because the port is not known before the host runs.
    std::unique_ptr<httplib::Client> client;
    std::map<QString, qint32> names;
    // Keyed by the variable's index in the last snapshot, the same number that the deltas use.
    std::map<qint32, QJsonObject> readings;
    QJsonArray stations;
    qint32 messages = 0;
};

TEST_F(WebView, StreamShowsThePlcsValuesAndFollowsThem)
{
    start();
    // Set after the host has started, so the value can reach the stream only by being polled.
    ASSERT_EQ(plc.command(QStringLiteral("set hreg 3000 1234")), QStringLiteral("OK"));
    ASSERT_TRUE(follow([&] {
        return value("Level") == QLatin1String("1234") &&
               reading("Level").value(QStringLiteral("quality")).toString() ==
                   QLatin1String("good");
    })) << value("Level").toStdString();
    // The address as the driver and as the PLC's manual write it.
    const httplib::Result snapshot = client->Get("/api/snapshot");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->status, 200);
    // Level is the second variable of the snapshot's array, hence index 1. If the JSON does not
    // parse, the chain ends in an empty object and the expectations below fail.
    const QJsonObject level = QJsonDocument::fromJson(QByteArray::fromStdString(snapshot->body))
                                  .object()
                                  .value(QStringLiteral("variables"))
                                  .toArray()
                                  .at(1)
                                  .toObject();
    EXPECT_EQ(level.value(QStringLiteral("address")).toString(), QStringLiteral("MW 0"));
    EXPECT_EQ(level.value(QStringLiteral("manual")).toString(),
              QStringLiteral("holding register 3000"));
    EXPECT_EQ(level.value(QStringLiteral("value")).toString(), QStringLiteral("1234"));
    // A missing key reads as 0, so this also fails when the time is not sent.
    EXPECT_GT(level.value(QStringLiteral("lastGoodMs")).toDouble(), 0);

    // A change at the PLC reaches the stream, as a delta; the input the PLC
    // changes by itself moves on.
    ASSERT_EQ(plc.command(QStringLiteral("set hreg 3000 65535")), QStringLiteral("OK"));
    const QString ticks = value("Ticks");
    // follow() opens a new stream, which begins with a snapshot. With before at 3 the snapshot
    // makes 4, so asking for more than before + 1 waits for a fifth message, a delta.
    const qint32 before = messages;
    EXPECT_TRUE(follow([&] {
        // The register's 65535 is shown as a signed 16-bit value: 65535 - 65536 = -1.
        return value("Level") == QLatin1String("-1") && value("Ticks") != ticks &&
               messages > before + 1;
    })) << value("Level").toStdString()
        << " " << value("Ticks").toStdString();
}

TEST_F(WebView, DeadStationShowsAsBackedOff)
{
    start();
    // All three must hold after the same event: station 2 is backed off with a next probe
    // announced, while station 1 goes on answering.
    EXPECT_TRUE(follow([&] {
        return station(2).value(QStringLiteral("state")).toString() ==
                   QLatin1String("backed off") &&
               station(2).contains(QStringLiteral("nextProbeMs")) &&
               station(1).value(QStringLiteral("state")).toString() == QLatin1String("ok");
    })) << QJsonDocument(stations).toJson().toStdString();
    EXPECT_GT(station(2).value(QStringLiteral("timeouts")).toDouble(), 0);
    EXPECT_NE(reading("Remote").value(QStringLiteral("quality")).toString(),
              QStringLiteral("good"));
    // A variable that was never read shows a dash in place of a value.
    EXPECT_EQ(reading("Remote").value(QStringLiteral("value")).toString(), QStringLiteral("-"));
}

TEST_F(WebView, WritesAreRefusedWithoutWebWrite)
{
    start();
    ASSERT_EQ(plc.command(QStringLiteral("set hreg 3000 5")), QStringLiteral("OK"));
    // Without --web-write the answer is 403 whatever the token, and its text names the option that
    // would allow writing.
    const httplib::Result result = writeRequest(R"({"name": "Level", "value": "77"})", "guess");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    EXPECT_NE(result->body.find("--web-write"), std::string::npos) << result->body;
    // Asks the simulator itself: the register still holds 5, so the refused value did not reach
    // the PLC.
    EXPECT_EQ(plc.command(QStringLiteral("get hreg 3000 1")), QStringLiteral("OK 5"));
}

TEST_F(WebView, WritesWithWebWriteNeedTheToken)
{
    start({QStringLiteral("--web-write")});
    ASSERT_FALSE(web.token().isEmpty());
    ASSERT_EQ(plc.command(QStringLiteral("set hreg 3000 5")), QStringLiteral("OK"));
    // Kept in a variable of its own because the table below holds pointers into it by c_str(); it
    // has to outlive the loop unchanged.
    const std::string token = web.token().toStdString();
    // Each row differs from a good write in one respect: no token, a wrong one, a value that is no
    // number or exceeds 16 bits (70000 > 65535), an input, an unknown name, a missing value, no
    // JSON. says is a text the answer must contain.
    const struct {
        const char *body;
        const char *token;
        int status;
        const char *says;
    } refused[] = {
        {R"({"name": "Level", "value": "77"})", nullptr, 401, "X-Vantrell-Token"},
        {R"({"name": "Level", "value": "77"})", "0123456789abcdef0123456789abcdef", 401, "token"},
        {R"({"name": "Level", "value": "seventy"})", token.c_str(), 400, "seventy"},
        {R"({"name": "Level", "value": "70000"})", token.c_str(), 400, "70000"},
        {R"({"name": "Ticks", "value": "1"})", token.c_str(), 409, "input area"},
        {R"({"name": "Nothing", "value": "1"})", token.c_str(), 404, "Nothing"},
        {R"({"name": "Level"})", token.c_str(), 400, "VARIABLE"},
        {R"(not json)", token.c_str(), 400, "JSON"},
    };
    for (const auto &r : refused) {
        const httplib::Result result = writeRequest(r.body, r.token);
        ASSERT_TRUE(result) << r.body;
        EXPECT_EQ(result->status, r.status) << r.body << " " << result->body;
        EXPECT_NE(result->body.find(r.says), std::string::npos) << r.body << " " << result->body;
    }
    // After all eight refusals the register still has the value set at the start.
    EXPECT_EQ(plc.command(QStringLiteral("get hreg 3000 1")), QStringLiteral("OK 5"));

    const httplib::Result done = writeRequest(R"({"name": "Level", "value": "-2"})", token.c_str());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200) << done->body;
    EXPECT_NE(done->body.find("\"state\":\"done\""), std::string::npos) << done->body;
    // -2 is held as its 16-bit pattern: 65536 - 2 = 65534.
    EXPECT_EQ(plc.command(QStringLiteral("get hreg 3000 1")), QStringLiteral("OK 65534"));
    // Each write is logged with the client's address.
    EXPECT_TRUE(web.waitForError(QStringLiteral("web write Level=-2 from 127.0.0.1:")))
        << web.errors().toStdString();
}

TEST_F(WebView, WritesFromThePageAreReadBackWithVerify)
{
    start({QStringLiteral("--web-write"), QStringLiteral("--verify")});
    // The temporary string behind c_str() lives until the end of this full expression, which
    // covers the whole request.
    const httplib::Result done =
        writeRequest(R"({"name": "Level", "value": "12"})", web.token().toStdString().c_str());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200) << done->body;
    EXPECT_NE(done->body.find("read back as written"), std::string::npos) << done->body;
    EXPECT_EQ(plc.command(QStringLiteral("get hreg 3000 1")), QStringLiteral("OK 12"));
}

// A page's write still waited for when the program is asked to stop: the
// stop does not wait out the write's bound. Station 2 never answers, and its
// poll is retried ten times, a second each, while the write waits behind it.
TEST_F(WebView, AStopEndsAPageWriteStillWaitedFor)
{
    // Starts both programs itself, since it needs settings of its own. The fixture's client
    // therefore stays null, and the test makes its own clients.
    QString error;
    ASSERT_TRUE(plc.start(&error)) << error.toStdString();
    // One try and ten retries of 1000 ms each keep the line busy for about 11 s, far longer than
    // the second the stop is given below.
    ASSERT_TRUE(web.start(QStringLiteral(R"({"link": {"type": "serial", "device": "%1",
        "baud": 115200}, "driver": "%2", "multiStation": true, "responseTimeoutMs": 1000,
        "retryLimit": 10, "backOffMs": 0,
        "variables": [{"name": "Far", "area": "MW", "address": "0", "station": 2}]})")
                              .arg(plc.pty(), QStringLiteral(DRIVER_PATH))
                              .toUtf8(),
                          {QStringLiteral("--web=127.0.0.1:0"), QStringLiteral("--web-write")},
                          &error))
        << error.toStdString();
    const std::string token = web.token().toStdString();
    std::string answer; // the write's outcome, or nothing when the stop cut it
    // Post blocks until the write is answered or cut, so it runs on its own thread while this one
    // watches the trace and stops the host.
    std::thread page([&] {
        httplib::Client writer("127.0.0.1", web.port());
        writer.set_read_timeout(DeadlineMs / 1000, 0);
        const httplib::Headers headers{{"X-Vantrell-Token", token}};
        const httplib::Result result = writer.Post(
            "/api/write", headers, R"({"name": "Far", "value": "7"})", "application/json");
        if (result)
            answer = result->body;
    });
    // The poll's first retry: the write has long been queued behind it.
    httplib::Client trace("127.0.0.1", web.port());
    QDeadlineTimer deadline(DeadlineMs);
    size_t polls = 0;
    // Counts afresh from each trace answer, since the same lines come again. "TX 02 03" is a frame
    // sent to station 2 with function 3, read holding registers; the second one is the first
    // retry.
    while (polls < 2 && !deadline.hasExpired()) {
        const httplib::Result lines = trace.Get("/api/trace");
        polls = 0;
        // Moving one character on keeps find() from returning the same hit again. A request
        // without an answer counts as no polls.
        for (size_t at = 0; lines && (at = lines->body.find("TX 02 03", at)) != std::string::npos;
             ++at)
            ++polls;
    }
    ASSERT_EQ(polls, 2u);
    EXPECT_TRUE(web.stopsWithin(1000)) << web.errors().toStdString();
    // The thread writes answer, so it is joined before answer is read.
    page.join();
    // Not done: the PLC never confirmed it.
    EXPECT_EQ(answer.find("\"state\":\"done\""), std::string::npos) << answer;
}

TEST_F(WebView, BadRequestsGetClearErrors)
{
    start({QStringLiteral("--web-write")});
    const std::string token = web.token().toStdString();
    // A Host header that does not name the server, to be refused with 421. httplib adds its own
    // only where the request has none.
    httplib::Headers evilHost{{"Host", "evil.example:80"}};
    // The oversized write carries the right token and 5000 characters against a limit of 4096, so
    // its size is what gets it refused. The history and trace rows with status 200 show that the
    // same paths work when asked correctly.
    const struct {
        const char *method;
        const char *path;
        std::string body;
        httplib::Headers headers;
        int status;
        const char *says;
    } cases[] = {
        {"GET", "/nothing", "", {}, 404, "/api/snapshot"},
        {"GET", "/api/history?name=Nope", "", {}, 404, "Nope"},
        {"GET", "/api/history?name=Lamp", "", {}, 200, "points"},
        {"GET", "/api/trace?limit=0", "", {}, 400, "limit"},
        {"GET", "/api/trace?after=x", "", {}, 400, "after"},
        {"GET", "/api/trace?limit=5", "", {}, 200, "lines"},
        {"GET", "/api/snapshot", "", evilHost, 421, "127.0.0.1"},
        {"POST", "/api/write", std::string(5000, 'x'), {{"X-Vantrell-Token", token}}, 413, "4096"},
        {"DELETE", "/api/snapshot", "", {}, 404, "/api/write"},
    };
    for (const auto &c : cases) {
        // A request built by hand lets one loop send any method, path and header, DELETE and the
        // foreign Host included.
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.body = c.body;
        request.headers = c.headers;
        if (!c.body.empty())
            request.set_header("Content-Type", "application/json");
        const httplib::Result result = client->send(request);
        ASSERT_TRUE(result) << c.method << " " << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path << " " << result->body;
        EXPECT_NE(result->body.find(c.says), std::string::npos)
            << c.method << " " << c.path << " " << result->body;
        // Every answer forbids loading from elsewhere.
        EXPECT_NE(result->get_header_value("Content-Security-Policy").find("default-src 'none'"),
                  std::string::npos);
    }
}

TEST_F(WebView, StreamsAreLimitedAndAnOpenOneDoesNotHoldUpTheLine)
{
    start();
    // Eight streams that nobody reads, then one too many.
    std::vector<std::unique_ptr<QTcpSocket>> streams;
    for (qint32 i = 0; i < 9; ++i) {
        streams.emplace_back(new QTcpSocket);
        QTcpSocket &socket = *streams.back();
        socket.connectToHost(QStringLiteral("127.0.0.1"), web.port());
        ASSERT_TRUE(socket.waitForConnected(DeadlineMs));
        socket.write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(socket.waitForBytesWritten(DeadlineMs));
        QDeadlineTimer deadline(DeadlineMs);
        // Waits until the whole status line is there. No event loop runs here, so waitForReadyRead
        // does the receiving; it returns false once the time is up or the connection closes.
        while (!socket.canReadLine() && socket.waitForReadyRead(qint32(deadline.remainingTime()))) {
        }
        const QByteArray status = socket.readLine();
        // Sockets 0 to 7 fill the eight places, and the ninth, i = 8, is turned away with 503.
        EXPECT_TRUE(status.startsWith(i < 8 ? "HTTP/1.1 200" : "HTTP/1.1 503"))
            << i << ": " << status.toStdString();
    }
    // The line goes on: the snapshot's cycles move while they stay open.
    const auto cycles = [&] {
        // Gives -1 when no answer came, which a real counter cannot be, so the check of the first
        // reading catches it.
        const httplib::Result result = client->Get("/api/snapshot");
        return result ? QJsonDocument::fromJson(QByteArray::fromStdString(result->body))
                            .object()
                            .value(QStringLiteral("counters"))
                            .toObject()
                            .value(QStringLiteral("cycles"))
                            .toDouble()
                      : -1.0;
    };
    const double first = cycles();
    ASSERT_GE(first, 0);
    QDeadlineTimer deadline(DeadlineMs);
    double now = first;
    // Five more cycles show that polling continues; one more could have been under way already.
    while (now < first + 5 && !deadline.hasExpired())
        now = cycles();
    EXPECT_GE(now, first + 5);
    // A stream closed makes room for another.
    streams.front()->abort();
    // The host may notice the closed connection a little later, so new streams are tried until one
    // is let in.
    QDeadlineTimer again(DeadlineMs);
    int status = 0;
    while (status != 200 && !again.hasExpired()) {
        httplib::Client probe("127.0.0.1", web.port());
        probe.set_read_timeout(1, 0);
        // Only the status matters: returning false from the response handler drops the stream as
        // soon as its headers are in.
        probe.Get(
            "/api/events",
            [&](const httplib::Response &response) {
                status = response.status;
                return false;
            },
            [](const char *, size_t) { return false; });
    }
    EXPECT_EQ(status, 200);
}

} // namespace
