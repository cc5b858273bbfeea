// Not a Google Benchmark: the chatbox's pages and pace, heard by an OSC receiver on
// 127.0.0.1. A long text's pages with the time each stayed before the next against its
// reading time; the time from a text's show() to its arrival, the first one (the
// address made) and those after, against a bare UDP datagram sent to the same receiver.
// liblo is linked here for the receiver, so the chatbox's loading of it finds it loaded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/chatbox.h"
#include "osc_receiver.h"

using namespace std::chrono;

namespace {

double ms(steady_clock::duration d) { return duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Waits until the receiver holds `n` messages; false after 60 s.
bool wait_for(const vox::test::OscReceiver& osc, std::size_t n) {
    const auto until = steady_clock::now() + 60s;
    while (osc.messages().size() < n)
        if (steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(100us);
    return true;
}

}  // namespace

int main() {
    vox::test::OscReceiver osc;
    if (osc.port() <= 0) return 1;
    vox::Chatbox chatbox([](const std::string& note) { std::printf("note: %s\n", note.c_str()); });
    chatbox.set({true, "127.0.0.1", osc.port()});

    // The first text: the address made.
    const auto first_shown = steady_clock::now();
    chatbox.show("First.");
    if (!wait_for(osc, 1)) return 1;
    std::printf("first text, show() to heard (the address made): %.2f ms\n", ms(osc.messages()[0].at - first_shown));

    // A long text: its pages and how long each stayed.
    std::string text;
    for (int i = 0; text.size() < 1000; ++i)
        text += (text.empty() ? "" : " ") + std::string("word") + std::to_string(i);
    const std::vector<std::string> pages = vox::chatbox_pages(text);
    const std::size_t before = osc.messages().size();
    chatbox.show(text);
    if (!wait_for(osc, before + pages.size())) return 1;
    const std::vector<vox::test::Heard> heard = osc.messages();
    std::printf("%zu characters in %zu pages\n", text.size(), pages.size());
    double least = 1e9;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::printf("  page %zu: %zu characters", i + 1, pages[i].size());
        if (i > 0) {
            const double gap = ms(heard[before + i].at - heard[before + i - 1].at);
            least = std::min(least, gap);
            std::printf(", %.1f ms after the page before (its reading time %lld ms)", gap,
                        static_cast<long long>(vox::chatbox_page_time(pages[i - 1]).count()));
        }
        std::printf("\n");
    }
    std::printf("least time between two pages: %.1f ms (floor %lld ms)\n", least,
                static_cast<long long>(vox::kChatboxLeastGap.count()));

    // Short texts one after another: show() to heard, once the pace lets each go.
    std::vector<double> shown_to_heard;
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(vox::kChatboxLeastGap + 100ms);  // the pace is free again
        const std::size_t n = osc.messages().size();
        const auto at = steady_clock::now();
        chatbox.show("Short " + std::to_string(i));
        if (!wait_for(osc, n + 1)) return 1;
        shown_to_heard.push_back(ms(osc.messages()[n].at - at));
    }
    // The yardstick: the same kind of datagram by a bare socket.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(osc.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // "/chatbox/typing" with the type tags ",T", padded to four bytes as OSC has it.
    const char datagram[] = "/chatbox/typing\0,T\0\0";
    std::vector<double> bare;
    for (int i = 0; i < 10; ++i) {
        const std::size_t n = osc.messages().size();
        const auto at = steady_clock::now();
        ::sendto(s, datagram, sizeof datagram - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (!wait_for(osc, n + 1)) return 1;
        bare.push_back(ms(osc.messages()[n].at - at));
    }
    ::close(s);
    std::printf("show() to heard, median of 10: %.3f ms; a bare datagram: %.3f ms\n", median(shown_to_heard),
                median(bare));
    return 0;
}
