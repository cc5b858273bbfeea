// The preset browser with many phrases against the example set, in the same run:
// how long the window stands still while the section opens, while a tab is switched
// to, while the tile area scrolls notch by notch from top to bottom, and while a
// screen reader's walk of the tile area's accessible tree is answered.
//
// A timer due every 2 ms notes the gaps between its ticks; reported: the longest
// gap (the window's longest stall; the time column is its mean over the iterations,
// worst_stall_ms the worst, worst_p99_gap_ms the worst 99th percentile) and the time
// until the step is done: for the opening and the tab switch until the tiles are
// there. The sets: the example set (127 phrases) and 10,000 phrases in 50 categories
// of 200. PIXMAP_CACHE_KB in the environment gives Qt's pixmap cache another bound.
#include <benchmark/benchmark.h>

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QPixmapCache>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ui/preset_browser.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;
constexpr auto kTick = std::chrono::milliseconds(2);

ordered_json example_set() {
    std::ifstream in(std::filesystem::path(VOXTELLE_BINARY).parent_path() / "assets" / "presets.example.json");
    return ordered_json::parse(in)["presets"];
}

// 10,000 phrases in 50 categories, of a phrase's usual length, every tenth a favourite.
ordered_json large_set() {
    ordered_json presets = ordered_json::array();
    for (int c = 0; c < 50; ++c) {
        ordered_json phrases = ordered_json::array();
        for (int p = 0; p < 200; ++p)
            phrases.push_back({{"text", "Phrase " + std::to_string(c * 200 + p) + " of category " + std::to_string(c) +
                                            ", said now and then in a call"},
                               {"isFavourite", p % 10 == 0}});
        presets.push_back({{"category", "Category " + std::to_string(c)}, {"phrases", phrases}});
    }
    return presets;
}

// A window as the program's, 590 pixels wide, holding the browser alone.
struct Stage {
    explicit Stage(ordered_json set) : presets(std::move(set)) {
        window.resize(590, 750);
        auto* column = new QVBoxLayout(&window);
        browser = new vox::PresetBrowser(
            presets, [] { return std::vector<std::string>(200, "A text spoken a while ago"); },
            [](const char*, const std::function<void()>& command) { command(); });
        column->addWidget(browser);
        column->addStretch(1);
        window.show();
    }
    ordered_json presets;
    QWidget window;
    vox::PresetBrowser* browser;
};

struct Stall {
    double longest_ms = 0;
    double p99_ms = 0;  // the 99th percentile of the gaps between ticks
    double until_done_ms = 0;
};

// Runs the event loop with the ticker; `start` on the first tick, then `step` on every
// tick until it says it is done.
Stall measure(const std::function<void()>& start, const std::function<bool()>& step) {
    Stall stall;
    std::vector<double> gaps;
    bool started = false;
    Clock::time_point last = Clock::now(), begun{};
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTick);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        if (!started) {
            started = true;
            begun = Clock::now();
            start();
        } else if (step()) {
            stall.until_done_ms = std::chrono::duration<double, std::milli>(now - begun).count();
            loop.quit();
        }
        last = Clock::now();
    });
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);  // never waits for ever
    ticker.start();
    loop.exec();
    std::sort(gaps.begin(), gaps.end());
    stall.longest_ms = gaps.back();
    stall.p99_ms = gaps[gaps.size() * 99 / 100];
    return stall;
}

bool built(const Stage& stage) {
    auto* timer = stage.browser->findChild<QTimer*>("refresh_handle");
    return timer && !timer->isActive();
}

std::unique_ptr<Stage> stage_for(const benchmark::State& state) {
    return std::make_unique<Stage>(state.range(0) == 0 ? example_set() : large_set());
}

// An iteration's time is its longest stall; the counters are the worst of the run's iterations.
void report(benchmark::State& state, const Stall& stall) {
    state.SetIterationTime(stall.longest_ms / 1000);
    for (auto [name, ms] : {std::pair{"worst_stall_ms", stall.longest_ms},
                            {"worst_p99_gap_ms", stall.p99_ms},
                            {"worst_until_done_ms", stall.until_done_ms}})
        state.counters[name] = std::max<double>(state.counters[name], ms);
}

void BM_Open(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<Stage> stage = stage_for(state);
        QCoreApplication::processEvents();
        report(state, measure(
                          [&] {
                              stage->browser->toggle();
                              stage->browser->want_tiles();
                          },
                          [&] { return built(*stage); }));
    }
}

void BM_TabSwitch(benchmark::State& state) {
    std::unique_ptr<Stage> stage = stage_for(state);
    stage->browser->toggle();
    stage->browser->want_tiles();
    measure([] {}, [&] { return built(*stage); });
    const std::vector<std::string> tabs = vox::tab_names(stage->presets);
    size_t next = 2;  // after "All" and "Favourites"
    for (auto _ : state) {
        const std::string tab = tabs[next];
        next = next + 1 < tabs.size() ? next + 1 : 2;
        report(state, measure([&] { stage->browser->switch_category(tab); }, [&] { return built(*stage); }));
    }
}

// The "All" view from its top to its bottom, a wheel notch a tick.
void BM_ScrollAll(benchmark::State& state) {
    std::unique_ptr<Stage> stage = stage_for(state);
    stage->browser->toggle();
    stage->browser->want_tiles();
    measure([] {}, [&] { return built(*stage); });
    auto* bar = stage->browser->findChild<QScrollBar*>("presets_scrollbar");
    for (auto _ : state) {
        bar->setValue(0);
        int notches = 0;
        report(state, measure([] {},
                              [&] {
                                  stage->browser->on_vertical_scroll(5, 0);
                                  ++notches;
                                  return bar->value() == bar->maximum();
                              }));
        state.counters["notches"] = notches;
    }
}

// The walk a screen reader makes after a tab switch: every accessible object of the
// tile area with its name and role, with accessibility switched on.
void BM_AccessibleWalkAfterTabSwitch(benchmark::State& state) {
    std::unique_ptr<Stage> stage = stage_for(state);
    stage->browser->toggle();
    stage->browser->want_tiles();
    measure([] {}, [&] { return built(*stage); });
    QAccessible::setActive(true);
    QWidget* area = stage->browser->findChild<QWidget*>("presets_canvas");
    const std::vector<std::string> tabs = vox::tab_names(stage->presets);
    size_t next = 2;
    for (auto _ : state) {
        stage->browser->switch_category(tabs[next]);
        next = next + 1 < tabs.size() ? next + 1 : 2;
        measure([] {}, [&] { return built(*stage); });
        int objects = 0;
        report(state, measure(
                          [&] {
                              std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* a) {
                                  ++objects;
                                  benchmark::DoNotOptimize(a->text(QAccessible::Name));
                                  benchmark::DoNotOptimize(a->role());
                                  for (int i = 0; i < a->childCount(); ++i)
                                      if (QAccessibleInterface* c = a->child(i)) walk(c);
                              };
                              walk(QAccessible::queryAccessibleInterface(area));
                          },
                          [] { return true; }));
        state.counters["objects"] = objects;
    }
    QAccessible::setActive(false);
}

BENCHMARK(BM_Open)->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_TabSwitch)
    ->ArgName("large")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_ScrollAll)
    ->ArgName("large")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_AccessibleWalkAfterTabSwitch)
    ->ArgName("large")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // PIXMAP_CACHE_KB: another bound for Qt's pixmap cache than its 10 MB, to see what a smaller one costs.
    if (const char* bound = std::getenv("PIXMAP_CACHE_KB")) QPixmapCache::setCacheLimit(std::atoi(bound));
    benchmark::Initialize(&argc, argv);
    std::ostringstream console;  // the browser's lines, out of the report's way
    std::streambuf* const stdout_buf = std::cout.rdbuf(console.rdbuf());
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout.rdbuf(stdout_buf);
    benchmark::Shutdown();
    return 0;
}
