#include "Browser.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

namespace webtest {

namespace {

constexpr qint32 CommandMs = 20000;

// Runs the event loop until the condition holds or the time is up.
bool Await(const std::function<bool()> &condition, qint32 timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTimer::singleShot(qint32(qMin<qint64>(50, qMax<qint64>(1, deadline.remainingTime()))),
                           &loop, &QEventLoop::quit);
        loop.exec(); // wakes for socket messages as well
    }
    return true;
}

} // namespace

QString Browser::program()
{
    const QString given = qEnvironmentVariable("VANTRELL_CHROMIUM");
    if (!given.isEmpty())
        return given;
    for (const char *name : {"chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

bool Browser::start(QString *error)
{
    const QString browser = program();
    if (browser.isEmpty()) {
        *error = QStringLiteral("no chromium on the PATH (scripts/install-deps.sh installs it)");
        return false;
    }
    QStringList arguments{QStringLiteral("--headless"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--disable-quic"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"),
                          QStringLiteral("--disable-sync"),
                          QStringLiteral("--remote-debugging-address=127.0.0.1"),
                          QStringLiteral("--remote-debugging-port=0"),
                          QStringLiteral("--window-size=1400,1000"),
                          QStringLiteral("--user-data-dir=") + profile.path(),
                          QStringLiteral("about:blank")};
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0)
        arguments.prepend(QStringLiteral("--no-sandbox"));
    process.setProgram(browser);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(CommandMs)) {
        *error = QStringLiteral("%1 did not start").arg(browser);
        return false;
    }
    // The browser writes its port and the browser's endpoint into the
    // profile once it listens.
    QStringList active;
    const bool listening = Await(
        [&] {
            QFile file(profile.filePath(QStringLiteral("DevToolsActivePort")));
            if (!file.open(QIODevice::ReadOnly))
                return process.state() == QProcess::NotRunning;
            active =
                QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return active.size() >= 2 || process.state() == QProcess::NotRunning;
        },
        CommandMs);
    if (!listening || active.size() < 2) {
        *error = QStringLiteral("chromium did not listen for DevTools: %1")
                     .arg(QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [this](const QString &message) { received(message); });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(active.at(0), active.at(1))));
    if (!Await([&] { return socket.state() == QAbstractSocket::ConnectedState; }, CommandMs)) {
        *error = QStringLiteral("no DevTools connection: %1").arg(socket.errorString());
        return false;
    }
    return true;
}

void Browser::received(const QString &message)
{
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    if (object.contains(QStringLiteral("id"))) {
        replies.insert(object.value(QStringLiteral("id")).toInt(), object);
        return;
    }
    const QString method = object.value(QStringLiteral("method")).toString();
    const QJsonObject params = object.value(QStringLiteral("params")).toObject();
    if (method == QLatin1String("Network.requestWillBeSent"))
        requests.append(params.value(QStringLiteral("request"))
                            .toObject()
                            .value(QStringLiteral("url"))
                            .toString());
    else if (method == QLatin1String("Runtime.exceptionThrown"))
        exceptions.append(params.value(QStringLiteral("exceptionDetails"))
                              .toObject()
                              .value(QStringLiteral("exception"))
                              .toObject()
                              .value(QStringLiteral("description"))
                              .toString());
}

QJsonObject Browser::send(const QString &method, const QJsonObject &params, bool inPage)
{
    const qint32 id = ++nextId;
    QJsonObject command{{QStringLiteral("id"), id},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    if (inPage && !session.isEmpty())
        command.insert(QStringLiteral("sessionId"), session);
    socket.sendTextMessage(
        QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)));
    if (!Await([&] { return replies.contains(id); }, CommandMs))
        return QJsonObject{{QStringLiteral("error"),
                            QJsonObject{{QStringLiteral("message"), QStringLiteral("no answer")}}}};
    return replies.take(id);
}

bool Browser::open(const QString &url, QString *error)
{
    const QJsonObject created =
        send(QStringLiteral("Target.createTarget"),
             {{QStringLiteral("url"), QStringLiteral("about:blank")}}, false);
    const QString target = created.value(QStringLiteral("result"))
                               .toObject()
                               .value(QStringLiteral("targetId"))
                               .toString();
    const QJsonObject attached =
        send(QStringLiteral("Target.attachToTarget"),
             {{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}}, false);
    session = attached.value(QStringLiteral("result"))
                  .toObject()
                  .value(QStringLiteral("sessionId"))
                  .toString();
    if (session.isEmpty()) {
        *error =
            QStringLiteral("no tab: %1")
                .arg(QString::fromUtf8(QJsonDocument(attached).toJson(QJsonDocument::Compact)));
        return false;
    }
    send(QStringLiteral("Network.enable"));
    send(QStringLiteral("Runtime.enable"));
    send(QStringLiteral("Page.enable"));
    send(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
    if (!waitFor(
            QStringLiteral("document.readyState === 'complete' && location.href !== 'about:blank'"),
            CommandMs)) {
        *error = QStringLiteral("%1 did not load").arg(url);
        return false;
    }
    return true;
}

QJsonValue Browser::evaluate(const QString &expression, QString *error)
{
    const QJsonObject answer =
        send(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                  {QStringLiteral("returnByValue"), true},
                                                  {QStringLiteral("awaitPromise"), true}});
    const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
    if (answer.contains(QStringLiteral("error")) ||
        result.contains(QStringLiteral("exceptionDetails"))) {
        if (error)
            *error = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        return QJsonValue();
    }
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

bool Browser::waitFor(const QString &expression, qint32 timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (evaluate(QStringLiteral("!!(%1)").arg(expression)).toBool())
            return true;
        if (deadline.hasExpired())
            return false;
        // The next look after the page's next frame, at most 50 ms on.
        Await([] { return false; }, 50);
    }
}

QByteArray Browser::screenshot(const QString &selector)
{
    QJsonObject params{{QStringLiteral("format"), QStringLiteral("png")}};
    if (!selector.isEmpty()) {
        const QJsonObject box =
            evaluate(
                QStringLiteral(
                    "(() => { const r = document.querySelector(%1).getBoundingClientRect();"
                    " return {x: r.left + scrollX, y: r.top + scrollY, width: r.width,"
                    " height: r.height}; })()")
                    .arg(QString::fromUtf8(
                             QJsonDocument(QJsonArray{selector}).toJson(QJsonDocument::Compact))
                             .mid(1)
                             .chopped(1)))
                .toObject();
        QJsonObject clip = box;
        clip.insert(QStringLiteral("scale"), 1);
        params.insert(QStringLiteral("clip"), clip);
        params.insert(QStringLiteral("captureBeyondViewport"), true);
    }
    const QJsonObject answer = send(QStringLiteral("Page.captureScreenshot"), params);
    return QByteArray::fromBase64(answer.value(QStringLiteral("result"))
                                      .toObject()
                                      .value(QStringLiteral("data"))
                                      .toString()
                                      .toLatin1());
}

void Browser::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    if (socket.state() == QAbstractSocket::ConnectedState) {
        send(QStringLiteral("Browser.close"), {}, false);
        socket.close();
    }
    if (!process.waitForFinished(CommandMs)) {
        process.terminate(); // by its pid
        if (!process.waitForFinished(CommandMs))
            process.kill();
        process.waitForFinished(CommandMs);
    }
}

} // namespace webtest
