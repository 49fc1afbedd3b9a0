#ifndef VANTRELL_HOST_TESTS_BROWSER_H
#define VANTRELL_HOST_TESTS_BROWSER_H

// Headless Chromium driven over its DevTools protocol (a WebSocket to the
// browser, JSON commands), started and stopped by its pid, with a profile
// of its own that is thrown away.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>

namespace webtest {

class Browser {
public:
    ~Browser() { stop(); }
    // The browser of VANTRELL_CHROMIUM, else chromium on the PATH; empty
    // when there is none.
    static QString program();
    bool start(QString *error);
    // A new tab on `url`, waited for until its document has loaded.
    bool open(const QString &url, QString *error);
    // The value of a script run in the page (promises awaited); null after
    // an exception, which *error then tells.
    QJsonValue evaluate(const QString &expression, QString *error = nullptr);
    // Runs the script until it gives true, at most timeoutMs.
    bool waitFor(const QString &expression, qint32 timeoutMs);
    // A PNG of the element the selector finds, or of the page.
    QByteArray screenshot(const QString &selector = QString());
    // Every address the page asked for since it was opened.
    QStringList requested() const { return requests; }
    // The page's uncaught errors.
    QStringList errors() const { return exceptions; }
    void stop();
    // One DevTools command (to the open tab, or to the browser) and its
    // answer.
    QJsonObject send(const QString &method, const QJsonObject &params = {}, bool inPage = true);

private:
    void received(const QString &message);

    QProcess process;
    QTemporaryDir profile;
    QWebSocket socket;
    qint32 nextId = 0;
    QHash<qint32, QJsonObject> replies;
    QString session;
    QStringList requests;
    QStringList exceptions;
};

} // namespace webtest

#endif
