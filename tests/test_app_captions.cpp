// Captions for streams: what the server answers and refuses, the page's look from its
// query, the Captions window and its setting, and the page in a headless browser
// showing each speech's words as they are said and clearing them after.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <chrono>
#include <thread>

#include "app/caption_server.h"
#include "app_fixture.h"
#include "headless_chromium.h"
#include "storage/json_text.h"

using namespace vox;
using namespace std::chrono_literals;

namespace {

// Sends `request` to 127.0.0.1:port and returns what comes back until the server
// closes, or, for an event stream, up to the end of its head; the server's event
// loop (this thread's) runs meanwhile.
std::string ask_server(int port, const std::string& request) {
    // The socket blocks until the request is out. That works although the server runs in this same
    // thread, because the kernel completes the connection and buffers the bytes before the
    // server's loop has had a turn.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        // Given back as if it were an answer, so that a test can compare for it.
        return "refused";
    }
    // MSG_NOSIGNAL turns a connection closed by the server into an error result; otherwise SIGPIPE
    // would end the whole test program.
    EXPECT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ::fcntl(s, F_SETFL, O_NONBLOCK);
    std::string answer;
    bool closed = false;
    test::process_events_until(
        [&] {
            char buffer[4096];
            // The socket no longer blocks here, so with nothing to read recv returns at once and
            // the loop can serve the other end. A blocking recv would wait for a server that
            // cannot run.
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n > 0) answer.append(buffer, static_cast<size_t>(n));
            // Zero is an orderly close, and an error other than EAGAIN, such as a reset, ends the
            // reading too. EAGAIN only means that nothing has come yet.
            closed = n == 0 || (n < 0 && errno != EAGAIN);
            // An event stream stays open, so waiting for its close would use up the whole 30 s;
            // the blank line after its head is enough. Other answers are read until the server
            // closes.
            return closed || (answer.find("text/event-stream") != std::string::npos &&
                              answer.find("\r\n\r\n") != std::string::npos);
        },
        30s);
    ::close(s);
    return answer;
}

// Without a line break find gives npos and substr returns everything, so "refused" or an empty
// answer passes through unchanged.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// A port no one listens on now.
int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port asked for is 0, which lets the kernel choose a free one; getsockname
    // then writes the chosen port into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Goes in as the room available and comes back as the size used, so it must be set before the
    // call.
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

}  // namespace

// A client that connects and never asks for anything is let go, so that such clients
// cannot take every place the server has.
TEST(CaptionServerTest, AClientThatAsksForNothingIsLetGo) {
    test::qt_app();
    // Port 0 takes whatever port the system gives, and port() tells which. The Qt application is
    // made before it, since the server is served by this thread's event loop.
    CaptionServer server(0);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::fcntl(s, F_SETFL, O_NONBLOCK);
    EXPECT_TRUE(test::process_events_until(
        [&] {
            char byte;
            const ssize_t n = ::recv(s, &byte, 1, 0);
            // Either an orderly close or a reset counts as being let go; EAGAIN means the server
            // still holds the connection.
            return n == 0 || (n < 0 && errno != EAGAIN);
        },
        40s));
    ::close(s);
}

TEST(CaptionServerTest, AnswersOnlyGetOfItsOwnPathsToItsOwnHost) {
    test::qt_app();
    CaptionServer server(0);
    const std::string port = std::to_string(server.port());
    const std::string own = "Host: 127.0.0.1:" + port + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // Host must be given once and name this machine and this port, in capitals or not; a second
    // Host is refused although the first is right. Origin may be left out, but if it is there it
    // must be the server's own. A query does not change the path, so "/?size=40" is the page. The
    // last head never reaches its blank line, so the server has to answer by its length alone and
    // not wait for the end.
    const Case cases[] = {
        {"the page", "GET /?size=40 HTTP/1.1\r\n" + own + "\r\n", "HTTP/1.1 200 OK"},
        {"the events, by the other name", "GET /events HTTP/1.1\r\nHost: LocalHost:" + port + "\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"its own page's origin", "GET /events HTTP/1.1\r\n" + own + "Origin: http://127.0.0.1:" + port + "\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"another site's name", "GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"another port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"no host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"two hosts", "GET / HTTP/1.1\r\n" + own + "Host: evil.example\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"another site's page", "GET /events HTTP/1.1\r\n" + own + "Origin: https://evil.example\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"a post", "POST / HTTP/1.1\r\n" + own + "Content-Length: 5\r\n\r\nhello", "HTTP/1.1 405 Method Not Allowed"},
        {"a put to the events", "PUT /events HTTP/1.1\r\n" + own + "\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"another path", "GET /index.html HTTP/1.1\r\n" + own + "\r\n", "HTTP/1.1 404 Not Found"},
        {"a file's path", "GET /../../etc/passwd HTTP/1.1\r\n" + own + "\r\n", "HTTP/1.1 404 Not Found"},
        {"no request line", "hello\r\n" + own + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"a head without end", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = ask_server(server.port(), c.request);
        EXPECT_EQ(status_line(answer), c.status);
        // The spaces on both sides make this match the code in the status line. HTTP asks a 405
        // answer to name the methods that are allowed.
        if (std::string(c.status).find(" 405 ") != std::string::npos) {
            EXPECT_NE(answer.find("\r\nAllow: GET\r\n"), std::string::npos);
        }
    }
    const std::string page = ask_server(server.port(), "GET / HTTP/1.1\r\n" + own + "\r\n");
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.find("new EventSource(\"/events\")"), std::string::npos);
    // Two of the cases opened an event stream, which ask_server closed after its head. The
    // requests since then have run the event loop, so the server has had its chance to notice.
    EXPECT_EQ(server.listeners(), 0) << "a closed stream is let go";
}

TEST(CaptionServerTest, QueryGivesTheLookAndNothingElseReachesThePage) {
    struct Case {
        const char* query;
        int size;
        const char* color;
        const char* outline;
        const char* position;
        int hold;
    };
    // Each value is judged by itself, and one that does not fit falls back to its default without
    // touching the others. Percent signs are decoded first, so %23000 is #000; names become lower
    // case; bare hex digits such as ff8800cc get their "#". Out of range are a size of 7 and a
    // hold of 61, while 48px is no number at all. In the last case the empty second size does not
    // undo the 300.
    const Case cases[] = {
        {"", 48, "white", "black", "bottom", 3},
        {"size=72&color=Yellow&outline=%23000&position=top&hold=1", 72, "yellow", "#000", "top", 1},
        {"color=ff8800cc&outline=%2300ff00", 48, "#ff8800cc", "#00ff00", "bottom", 3},
        {"size=7&color=%3C/style%3E%3Cscript%3E&hold=61", 48, "white", "black", "bottom", 3},
        {"size=48px&color=red;}body{&outline=url(x)&position=%22", 48, "white", "black", "bottom", 3},
        {"size=300&color=ggg&position=middle&size=", 300, "white", "black", "middle", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const CaptionStyle style = caption_style(c.query);
        EXPECT_EQ(style.size, c.size);
        EXPECT_EQ(style.color, c.color);
        EXPECT_EQ(style.outline, c.outline);
        EXPECT_EQ(style.position, c.position);
        EXPECT_EQ(style.hold, c.hold);
        const std::string page = caption_page(style);
        EXPECT_NE(page.find("font: bold " + std::to_string(c.size) + "px"), std::string::npos);
        EXPECT_EQ(page.find("@"), std::string::npos) << "every mark is filled";
        // This is what the fourth case's colour decodes to, and "body{" below comes from the
        // fifth. Either one in the page would mean that a query value had reached it unchecked.
        // The page's own style must therefore not write "body{" without a space, or the next check
        // fails for each case.
        EXPECT_EQ(page.find("</style><script"), std::string::npos);
        EXPECT_EQ(page.find("body{"), std::string::npos);
    }
}

TEST(CaptionsSettingTest, StoredValuesOfTheWrongKindReadAsTheDefault) {
    struct Case {
        const char* stored;
        bool on;
        int port;
    };
    // The switch and the port are read apart: a port of 80 or 70000 gives the default port but
    // leaves the captions on. The text "yes" is not taken for true, nor "9000" for a number, and a
    // list in place of the object gives both defaults.
    const Case cases[] = {
        {R"({})", false, kDefaultCaptionsPort},
        {R"({"captions": {"on": true, "port": 9000}})", true, 9000},
        {R"({"captions": {"on": "yes", "port": "9000"}})", false, kDefaultCaptionsPort},
        {R"({"captions": {"on": true, "port": 80}})", true, kDefaultCaptionsPort},
        {R"({"captions": {"on": true, "port": 70000}})", true, kDefaultCaptionsPort},
        {R"({"captions": [true]})", false, kDefaultCaptionsPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const CaptionsSetting setting = setting_captions(parse_json_text(c.stored));
        EXPECT_EQ(setting.on, c.on);
        EXPECT_EQ(setting.port, c.port);
    }
}

namespace {

class CaptionsTest : public test::AppFixture {
protected:
    Settings settings_on_disk() const { return parse_json_text(test::read_file("settings.json")); }
    void serve_captions() {
        // Port 0 keeps tests off each other's ports. Merging the setting is enough to start the
        // server, without the window or a restart.
        app->preferences().merge({{kCaptionsKey, captions_value({true, 0})}});
        // Tests read the port by dereferencing this optional, so it must be there. A failure here
        // leaves only the helper.
        ASSERT_TRUE(app->captions().port());
    }
    // Whether `condition` (script over `box`, the caption's element) holds within 20 s.
    bool holds_within(test::HeadlessChromium& browser, const std::string& condition) {
        // The script looks every 10 ms and settles a promise, whose value evaluate returns. After
        // 20 s it settles with false, so the test fails instead of hanging. The condition is
        // pasted into the script and must be a single expression.
        return browser
            .evaluate(
                "new Promise(done => { const box = document.getElementById('caption'), t0 = Date.now();"
                "(function look() { const now = !!(" +
                condition + "); if (now || Date.now() - t0 > 20000) done(now); else setTimeout(look, 10); })(); })")
            .get<bool>();
    }
    // The caption's words as the page shows them, once `ready` (script over `box`, the
    // caption's element) holds, within 20 s.
    std::string shown_once(test::HeadlessChromium& browser, const std::string& ready) {
        // On a timeout the words shown at that moment come back, so the failed comparison tells
        // what was on the page. innerText leaves out words the style hides, whereas textContent
        // would include them.
        return browser
            .evaluate(
                "new Promise(done => { const box = document.getElementById('caption'), t0 = Date.now();"
                "(function look() { if ((" +
                ready + ") || Date.now() - t0 > 20000) done(box.innerText.trim()); else setTimeout(look, 10); })(); })")
            .get<std::string>();
    }
};

}  // namespace

TEST_F(CaptionsTest, WindowTurnsTheServerOnAndOffAtItsPort) {
    start();
    EXPECT_FALSE(app->captions().port()) << "nothing listens until the user turns the captions on";
    // A known free port is needed here, because the window's address has to be compared with the
    // number typed in.
    const int port = free_port();
    QWidget* win = app->open_settings_window("captions_settings");
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), "Captions");
    EXPECT_EQ(win->findChild<QSpinBox*>("port")->value(), kDefaultCaptionsPort);
    win->findChild<QCheckBox*>("on")->setChecked(true);
    win->findChild<QSpinBox*>("port")->setValue(port);
    // The address follows the port in the box before anything is saved.
    EXPECT_EQ(win->findChild<QLineEdit*>("address")->text().toStdString(),
              "http://127.0.0.1:" + std::to_string(port) + "/?size=48&color=white");
    win->findChild<QPushButton*>("copy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), win->findChild<QLineEdit*>("address")->text());
    win->findChild<QPushButton*>("save")->click();
    EXPECT_EQ(settings_on_disk()[kCaptionsKey], (Settings{{"on", true}, {"port", port}}));
    EXPECT_EQ(app->captions().port(), port);
    EXPECT_EQ(status_line(ask_server(port, "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n")),
              "HTTP/1.1 200 OK");

    win->findChild<QCheckBox*>("on")->setChecked(false);
    win->findChild<QPushButton*>("save")->click();
    EXPECT_FALSE(app->captions().port());
    // A server still listening would answer this request with 403 for its missing Host, so
    // "refused" shows that the port itself has been given up.
    EXPECT_EQ(ask_server(port, "GET / HTTP/1.1\r\n\r\n"), "refused");
}

TEST_F(CaptionsTest, ServesFromTheStartWhenSavedOn) {
    const int port = free_port();
    // Written before start(), so that the app finds the captions already on when it reads its
    // settings.
    test::write_file("settings.json", nlohmann::json{{kCaptionsKey, {{"on", true}, {"port", port}}}}.dump());
    start();
    // The server may come up only once the event loop runs, so the port is awaited and not read
    // straight after start().
    ASSERT_TRUE(test::process_events_until([&] { return app->captions().port() == port; }, 30s));
    EXPECT_EQ(
        status_line(ask_server(port, "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")),
        "HTTP/1.1 200 OK");
}

TEST_F(CaptionsTest, APortInUseIsToldAndNothingServes) {
    start();
    // Holds its port until the test ends, so the app's own attempt at the same port has to fail.
    CaptionServer other(0);
    // Capturing starts before the merge, since the message is written while the setting is being
    // applied.
    testing::internal::CaptureStderr();
    app->preferences().merge({{kCaptionsKey, captions_value({true, other.port()})}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(app->captions().port());
    // Only the beginning is compared; the reason after the colon is left open. The status label
    // gets the same text through the event loop, so it is awaited below.
    const std::string why = "Captions cannot use port " + std::to_string(other.port()) + ": ";
    EXPECT_NE(err.find(why), std::string::npos) << err;
    EXPECT_TRUE(test::process_events_until(
        [&] { return widget<QLabel>("status_label")->text().startsWith(QString::fromStdString(why)); }, 20s))
        << widget<QLabel>("status_label")->text().toStdString();
}

TEST_F(CaptionsTest, PageShowsTheSpokenSentenceAndClearsItAfter) {
    if (test::HeadlessChromium::program().empty()) GTEST_SKIP() << "chromium is not installed";
    start();
    choose_devices("VirtualCable");
    serve_captions();
    const int port = *app->captions().port();
    test::HeadlessChromium browser;
    browser.open(captions_address(port) + "?hold=1&size=40");
    // The page must have its event stream open before anything is said, or there is no one to send
    // the words to.
    ASSERT_TRUE(test::process_events_until([&] { return app->captions().listeners() == 1; }, 30s));

    // Submitting from a second thread leaves this one free to run the event loop that serves the
    // captions while the browser is being asked.
    std::thread speaking([&] { app->submit_text("Hello from the stream"); });  // as the window's worker does
    // Words whose time has not come carry the class "later", so the sentence is complete only when
    // none of them is left.
    EXPECT_EQ(shown_once(browser, "box.innerText.trim() === 'Hello from the stream' && !box.querySelector('.later')"),
              "Hello from the stream");
    // textContent counts hidden words as well, so an empty one means that the caption is really
    // gone and not merely out of sight.
    EXPECT_EQ(shown_once(browser, "box.textContent === ''"), "") << "cleared after the hold";
    // The checks above do not end the test early, so this line is always reached; destroying a
    // thread that was not joined would end the program.
    speaking.join();
    // An alpha of zero lets the stream's picture show through behind the words.
    EXPECT_EQ(browser.evaluate("getComputedStyle(document.body).backgroundColor").get<std::string>(),
              "rgba(0, 0, 0, 0)");
}

TEST_F(CaptionsTest, WordsComeAsTheyAreSaidWhereTheLengthIsKnown) {
    if (test::HeadlessChromium::program().empty()) GTEST_SKIP() << "chromium is not installed";
    start();
    serve_captions();
    test::HeadlessChromium browser;
    browser.open(captions_address(*app->captions().port()) + "?hold=1");
    ASSERT_TRUE(test::process_events_until([&] { return app->captions().listeners() == 1; }, 30s));
    struct Case {
        const char* what;
        std::optional<double> before, after;  // the length, known before the first chunk or after it
        const char* first_seen;
        const char* marked;  // the class of the words still to come, once the length is known
    };
    // With the length known first, the words to come are hidden and the first look finds "one"
    // alone. Without a length there is nothing to time them by, so the whole line shows unmarked.
    // A length that comes afterwards must not take back words already on show, so they are dimmed
    // instead.
    const Case cases[] = {
        {"length known first: the first word alone", 4.0, std::nullopt, "one", "later"},
        {"length unknown: whole", std::nullopt, std::nullopt, "one two three four", nullptr},
        {"length known after: whole, the words to come dimmed", std::nullopt, 4.0, "one two three four", "coming"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first look is taken as the caption comes, before any word's own time.
        browser.evaluate(
            "window.firstSeen = new Promise(done => new MutationObserver((m, o) => {"
            "const box = document.getElementById('caption');"
            "if (box.textContent) { o.disconnect(); done(box.innerText.trim()); } })"
            ".observe(document.getElementById('caption'), {childList: true})); true");
        {
            // The doubled space must not reach the viewer: the page is expected to show single
            // ones. The line lives to the end of this block, and leaving the block is what ends
            // the caption.
            Captions::Line line(app->captions(), "one  two three four");
            // Has to come before sounded(), which puts the caption on the page; the other order is
            // the third case.
            if (c.before) line.length(*c.before);
            // Called from a thread of its own, so the news has to cross over to the thread that
            // serves the page. Joining at once keeps the order of the calls fixed.
            std::thread player([&] { line.sounded(); });  // as a playback's thread does
            player.join();
            // Waits for the promise stored above, so the caption has certainly arrived before a
            // late length is given.
            EXPECT_EQ(browser.evaluate("window.firstSeen").get<std::string>(), c.first_seen);
            if (c.after) line.length(*c.after);
            if (c.marked) {
                // First a marked word must be seen, then none: looking only for the end would also
                // pass if the words had never been marked.
                const std::string marked = std::string("box.querySelector('.") + c.marked + "')";
                EXPECT_TRUE(holds_within(browser, marked)) << "words still to come";
                EXPECT_EQ(shown_once(browser, "!" + marked), "one two three four") << "every word, in its time";
            }
        }
        // The line is gone by now, so the page empties itself once the one-second hold asked for
        // in its address is over, and the next case starts from an empty caption.
        EXPECT_EQ(shown_once(browser, "box.textContent === ''"), "") << "cleared after its end";
    }
}
