// The headless browser: started with --remote-debugging-pipe, which takes commands on
// its descriptor 3 and answers on 4, each message JSON ended by a NUL.
#include "headless_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <stdexcept>
#include <vector>

// Runs a Chromium child process and turns its asynchronous message pipe into blocking calls. The
// constructor makes a temporary profile folder and two pipes, then spawns the browser on them;
// open() creates a tab and keeps its session id, which evaluate() sends with each script. Both go
// through command(), which writes one numbered request and reads until the answer with that number
// comes, while Qt events are still handled. The destructor asks the browser to quit, kills it if
// it lingers, and then deletes the profile.
extern char** environ;

namespace vox::test {

namespace {

// Tries each colon-separated entry in turn. With "/usr/bin:/bin" the entries are [0, 8) and [9,
// 13), then from is 14, past the size 13, and the loop ends. The min turns npos into the end of
// the string for the last entry. An empty entry leaves the bare name, which is looked up in the
// current directory.
std::string found_in_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= dirs.size();) {
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(from, to - from)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        from = to + 1;
    }
    return "";
}

}  // namespace

std::string HeadlessChromium::program() {
    for (const char* name : {"chromium", "chromium-browser"})
        if (std::string found = found_in_path(name); !found.empty()) return found;
    return "";
}

HeadlessChromium::HeadlessChromium() {
    const std::string browser = program();
    if (browser.empty()) throw std::runtime_error("chromium is not installed");
    // An array and not a pointer to a literal, since mkdtemp writes the folder's final name over
    // the X's.
    char profile[] = "/tmp/voxtelle-chromium-XXXXXX";
    if (!::mkdtemp(profile)) throw std::runtime_error("no folder for the browser's profile");
    profile_ = profile;
    int to[2], from[2];
    // Close-on-exec keeps this process's ends out of the browser. The child's ends are closed here
    // after the spawn, so that a read reports end of file once the browser is gone.
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
    // Out of the way of 3 and 4 before they are put there.
    const int child_in = ::fcntl(to[0], F_DUPFD_CLOEXEC, 100), child_out = ::fcntl(from[1], F_DUPFD_CLOEXEC, 100);
    ::close(to[0]);
    ::close(from[1]);
    to_browser_ = to[1];
    from_browser_ = from[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy that dup2 makes does not inherit close-on-exec, so 3 and 4 stay open in the browser
    // while the descriptors they came from close.
    posix_spawn_file_actions_adddup2(&actions, child_in, 3);
    posix_spawn_file_actions_adddup2(&actions, child_out, 4);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{browser,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile_.string(),
                                  "--remote-debugging-pipe"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses to run as root
    args.push_back("about:blank");
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or grow until the spawn
    // is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, browser.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(child_in);
    ::close(child_out);
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("chromium could not be started");
    }
}

HeadlessChromium::~HeadlessChromium() {
    if (pid_ > 0) {
        try {
            command("Browser.close", nlohmann::json::object(), "", std::chrono::seconds(10));
        } catch (const std::exception&) {
        }
        int status = 0;
        // Waits up to 200 × 50 ms = 10 s for the exit. Once this loop has reaped the child, the
        // next waitpid returns -1, not 0, so the kill is skipped.
        for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(50 * 1000);
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    if (to_browser_ >= 0) ::close(to_browser_);
    if (from_browser_ >= 0) ::close(from_browser_);
    // The profile goes only after the browser has ended, as a running one still writes there; the
    // error code keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
}

// Event handlers run during the wait must not call back into this object: an inner call would
// discard the outer one's answer as not its own.
nlohmann::json HeadlessChromium::command(const std::string& method, const nlohmann::json& params,
                                         const std::string& session, std::chrono::milliseconds limit) {
    const int id = ++next_id_;
    nlohmann::json message{{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    // dump() escapes control characters inside strings, so the NUL added here is the only one in
    // the message.
    const std::string bytes = message.dump() + '\0';
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::write(to_browser_, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) throw std::runtime_error("chromium took no command");
        sent += static_cast<size_t>(n);
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // One read may bring several messages or part of one. From "A\0B\0C", A and B are taken
        // and C stays in received_ until its NUL arrives, even into a later command.
        for (size_t nul = received_.find('\0'); nul != std::string::npos; nul = received_.find('\0')) {
            const nlohmann::json answer = nlohmann::json::parse(received_.substr(0, nul));
            received_.erase(0, nul + 1);
            if (answer.value("id", -1) != id) continue;  // an event, or an answer given up on
            if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
            return answer["result"];
        }
        if (std::chrono::steady_clock::now() > end) throw std::runtime_error(method + ": no answer from chromium");
        // The page's server may be this thread's: its events go on while the answer is awaited.
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd readable{from_browser_, POLLIN, 0};
        // Sleeps at most 5 ms, so the loop neither spins nor holds up the Qt events for long.
        if (::poll(&readable, 1, 5) > 0) {
            char buffer[65536];
            const ssize_t n = ::read(from_browser_, buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error(method + ": chromium has ended");
            received_.append(buffer, static_cast<size_t>(n));
        }
    }
}

void HeadlessChromium::open(const std::string& url) {
    const auto limit = std::chrono::seconds(30);
    const std::string target = command("Target.createTarget", {{"url", url}}, "", limit)["targetId"];
    // A flattened session lets later commands name the tab by a top-level sessionId. Opening
    // another page replaces session_ but does not close the earlier tab, and no load event is
    // awaited here.
    session_ = command("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "", limit)["sessionId"];
}

nlohmann::json HeadlessChromium::evaluate(const std::string& expression, std::chrono::milliseconds limit) {
    const nlohmann::json result =
        command("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                session_, limit);
    if (result.contains("exceptionDetails"))
        throw std::runtime_error("the page's script failed: " + result["exceptionDetails"].dump());
    // A script yielding undefined has no "value" member and gives null; "1+1" gives 2.
    return result["result"].value("value", nlohmann::json());
}

}  // namespace vox::test
