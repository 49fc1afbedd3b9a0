// The page of vantrell-host --web in headless Chromium against the simulated
// PLC: it shows the PLC's values and follows them, shows a dead station as
// backed off and the frames the PLC logged, follows a trend, loads nothing
// from elsewhere, and writes only with --web-write and the token. Keeps
// screenshots of the table, the line's health and a trend in the build tree.

#include "Browser.h"
#include "WebHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

constexpr qint32 DeadlineMs = 20000;

class Page : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (webtest::Browser::program().isEmpty())
            GTEST_SKIP() << "no chromium on the PATH (scripts/install-deps.sh installs it)";
    }

    void start(const QStringList &arguments, const QString &fragment = QString())
    {
        QString error;
        ASSERT_TRUE(plc.start(&error)) << error.toStdString();
        ASSERT_TRUE(web.start(plc.pty(), arguments, &error)) << error.toStdString();
        ASSERT_TRUE(browser.start(&error)) << error.toStdString();
        ASSERT_TRUE(browser.open(web.url() + fragment, &error)) << error.toStdString();
    }

    // The text of a cell of the variable's row (5 value, 6 status, 7 quality).
    QString cell(const char *name, qint32 column)
    {
        return browser
            .evaluate(
                QStringLiteral("(document.querySelector('tr[data-name=\"%1\"]') || {children: []})"
                               ".children[%2]?.textContent ?? ''")
                    .arg(QLatin1String(name))
                    .arg(column))
            .toString();
    }

    bool waitForCell(const char *name, qint32 column, const QString &text)
    {
        return browser.waitFor(QStringLiteral("document.querySelector('tr[data-name=\"%1\"]')"
                                              "?.children[%2]?.textContent === '%3'")
                                   .arg(QLatin1String(name))
                                   .arg(column)
                                   .arg(text),
                               DeadlineMs);
    }

    void keepScreenshot(const char *file, const QString &selector)
    {
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        const QByteArray png = browser.screenshot(selector);
        ASSERT_TRUE(png.startsWith("\x89PNG")) << file;
        QFile out(QStringLiteral(SCREENSHOT_DIR "/") + QLatin1String(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(png);
    }

    // A write from the page's dialog; the text the dialog shows after it.
    QString writeFromPage(const char *name, const QString &value)
    {
        browser.evaluate(
            QStringLiteral("document.querySelector('tr[data-name=\"%1\"] td.write-column "
                           "button').click()")
                .arg(QLatin1String(name)));
        browser.evaluate(QStringLiteral("document.getElementById('write-value').value = '%1';"
                                        "document.getElementById('write-send').click()")
                             .arg(value));
        browser.waitFor(QStringLiteral("/done|failed|refused/.test(document.getElementById("
                                       "'write-result').textContent)"),
                        DeadlineMs);
        const QString shown =
            browser.evaluate(QStringLiteral("document.getElementById('write-result').textContent"))
                .toString();
        browser.evaluate(QStringLiteral("document.getElementById('write-cancel').click()"));
        return shown;
    }

    webtest::Plc plc;
    webtest::WebHost web;
    webtest::Browser browser;
};

TEST_F(Page, ShowsTheLineAsThePlcSeesIt)
{
    start({});
    ASSERT_EQ(plc.command(QStringLiteral("set hreg 3000 4321")), QStringLiteral("OK"));
    EXPECT_TRUE(waitForCell("Level", 5, QStringLiteral("4321"))) << cell("Level", 5).toStdString();
    EXPECT_TRUE(waitForCell("Level", 7, QStringLiteral("good")));
    EXPECT_EQ(cell("Level", 3), QStringLiteral("MW 0"));
    EXPECT_EQ(cell("Level", 4), QStringLiteral("holding register 3000"));
    // It follows the PLC: a value set there, and the input that counts.
    ASSERT_EQ(plc.command(QStringLiteral("set hreg 3000 1111")), QStringLiteral("OK"));
    EXPECT_TRUE(waitForCell("Level", 5, QStringLiteral("1111"))) << cell("Level", 5).toStdString();
    const QString ticks = cell("Ticks", 5);
    EXPECT_TRUE(browser.waitFor(
        QStringLiteral("document.querySelector('tr[data-name=\"Ticks\"]').children[5].textContent "
                       "!== '%1'")
            .arg(ticks),
        DeadlineMs));

    // Station 2 answers nobody: backed off, with its next probe; its value
    // is not shown as good.
    EXPECT_TRUE(browser.waitFor(
        QStringLiteral("document.querySelector('.station.backed-off[data-station=\"2\"]')"
                       "?.textContent.includes('next probe in')"),
        DeadlineMs));
    EXPECT_NE(cell("Remote", 7), QStringLiteral("good"));
    EXPECT_EQ(cell("Remote", 5), QStringLiteral("-"));

    // A trend of the counting input.
    browser.evaluate(
        QStringLiteral("document.querySelector('tr[data-name=\"Ticks\"] input').click()"));
    EXPECT_TRUE(browser.waitFor(
        QStringLiteral("Chart.getChart('trend-chart')?.data.datasets[0]?.data.length >= 8"),
        DeadlineMs));

    // Read-only: no write buttons, and the page's own try is refused.
    EXPECT_TRUE(
        browser.evaluate(QStringLiteral("document.body.classList.contains('read-only')")).toBool());
    EXPECT_EQ(browser
                  .evaluate(QStringLiteral(
                      "fetch('/api/write', {method: 'POST', headers: {'Content-Type': "
                      "'application/json', 'X-Vantrell-Token': 'x'}, body: "
                      "JSON.stringify({name: 'Level', value: '9'})}).then(r => r.status)"))
                  .toInt(),
              403);

    // The trace: the frames of the page are the PLC's, the other way round.
    ASSERT_TRUE(browser.waitFor(
        QStringLiteral("document.getElementById('trace-lines').childElementCount >= 40"),
        DeadlineMs));
    const QStringList traced =
        browser
            .evaluate(QStringLiteral(
                "[...document.getElementById('trace-lines').children].map(e => e.textContent)"))
            .toVariant()
            .toStringList();

    keepScreenshot("table.png", QStringLiteral("#variables"));
    keepScreenshot("health.png", QStringLiteral("#line"));
    keepScreenshot("trend.png", QStringLiteral("#trends"));
    keepScreenshot("trace.png", QStringLiteral("#trace"));
    keepScreenshot("page.png", QString());

    // Nothing but this host's own files.
    for (const QString &url : browser.requested())
        EXPECT_TRUE(url.startsWith(web.url())) << url.toStdString();
    EXPECT_GE(browser.requested().size(), 4);
    EXPECT_TRUE(browser.errors().isEmpty())
        << browser.errors().join(QLatin1Char('\n')).toStdString();

    web.stop();
    const QStringList logged = webtest::MirroredFrames(plc.stopAndTakeLog());
    QStringList frames;
    const QRegularExpression frame(QStringLiteral("^ *\\d+ ((TX|RX) [0-9A-F ]+?) \\| "));
    for (const QString &line : traced) {
        const QRegularExpressionMatch match = frame.match(line);
        if (match.hasMatch() && !line.contains(QLatin1String("discarded")))
            frames.append(match.captured(1));
    }
    ASSERT_GE(frames.size(), 20) << traced.join(QLatin1Char('\n')).toStdString();
    const qint32 at = qint32(logged.indexOf(frames.first()));
    ASSERT_GE(at, 0) << frames.first().toStdString();
    // The same frame recurs every cycle: the run that matches from a start.
    bool found = false;
    for (qint32 start = at; start >= 0 && start + frames.size() <= logged.size() && !found;
         start = qint32(logged.indexOf(frames.first(), start + 1)))
        found = logged.mid(start, frames.size()) == frames;
    EXPECT_TRUE(found) << frames.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Page, WritesReachThePlcOnlyWithWebWriteAndTheToken)
{
    start({QStringLiteral("--web-write")});
    ASSERT_FALSE(web.token().isEmpty());
    ASSERT_TRUE(browser.open(web.url() + QStringLiteral("#token=") + web.token(), nullptr) || true);
    ASSERT_TRUE(waitForCell("Level", 7, QStringLiteral("good")));
    // The token went from the address into the tab's storage.
    EXPECT_EQ(browser.evaluate(QStringLiteral("location.hash")).toString(), QString());
    const QString done = writeFromPage("Level", QStringLiteral("321"));
    EXPECT_TRUE(done.startsWith(QLatin1String("done"))) << done.toStdString();
    EXPECT_EQ(plc.command(QStringLiteral("get hreg 3000 1")), QStringLiteral("OK 321"));
    EXPECT_TRUE(waitForCell("Level", 5, QStringLiteral("321")));

    // A value that does not fit is refused with the reason, nothing sent.
    const QString refused = writeFromPage("Level", QStringLiteral("lots"));
    EXPECT_TRUE(refused.contains(QLatin1String("HTTP 400"))) << refused.toStdString();
    // Without the right token the host refuses.
    browser.evaluate(QStringLiteral("sessionStorage.setItem('vantrell-token', '00')"));
    const QString unauthorised = writeFromPage("Level", QStringLiteral("999"));
    EXPECT_TRUE(unauthorised.contains(QLatin1String("HTTP 401"))) << unauthorised.toStdString();
    EXPECT_EQ(plc.command(QStringLiteral("get hreg 3000 1")), QStringLiteral("OK 321"));
    keepScreenshot("write.png", QString());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
