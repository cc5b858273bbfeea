// The typing aids' cost at a keystroke, in the same run as a bare text area: a space
// typed after "brb" at the end of a text of `length` characters (words of Latin and
// Cyrillic letters and emoji), in a text area with the abbreviations and Speak Each
// Sentence on it, which expands it, against the same space in a text area without
// them, which puts the space in; and a space after a finished sentence, which the
// aids hand on to be spoken (counter handed_on: the sentences handed on a keystroke). The time is that of the key's
// press and release sent to the text area, until it has taken them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <string>

#include "storage/abbreviations.h"
#include "ui/abbreviation_keys.h"
#include "ui/sentence_watch.h"

namespace {

QString text_of_length(int length) {
    const QString words = QString::fromUtf8("word \xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE \xF0\x9F\x98\x80 ");
    QString text;
    while (text.size() < length) text += words;
    return text.left(length);
}

void type_space(QPlainTextEdit& area) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(&area, &press);
    QApplication::sendEvent(&area, &release);
}

// Arguments: aids (0: a bare text area, 1: with the aids), length, ending ("brb" or a sentence).
void run(benchmark::State& state, const QString& ending) {
    const bool aids = state.range(0) != 0;
    const QString text = text_of_length(static_cast<int>(state.range(1))) + ending;
    const vox::Abbreviations table = vox::Abbreviations::starter();
    QPlainTextEdit area;
    area.resize(590, 200);
    area.show();
    int handed_on = 0;
    if (aids) {
        new vox::AbbreviationKeys(&area, [&table]() -> const vox::Abbreviations& { return table; });
        auto* watch = new vox::SentenceWatch(&area, [&handed_on](const std::string&) { ++handed_on; });
        watch->set_on(true);
    }
    for (auto _ : state) {
        state.PauseTiming();
        area.setPlainText(text);
        area.moveCursor(QTextCursor::End);
        QApplication::processEvents();
        state.ResumeTiming();
        type_space(area);
        benchmark::DoNotOptimize(area.document()->characterCount());
    }
    state.counters["handed_on"] = benchmark::Counter(handed_on, benchmark::Counter::kAvgIterations);
}

void BM_SpaceAfterAbbreviation(benchmark::State& state) { run(state, "brb"); }
void BM_SpaceAfterSentence(benchmark::State& state) { run(state, "Done."); }

}  // namespace

BENCHMARK(BM_SpaceAfterAbbreviation)
    ->ArgNames({"aids", "length"})
    ->ArgsProduct({{0, 1}, {100, 20000}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpaceAfterSentence)
    ->ArgNames({"aids", "length"})
    ->ArgsProduct({{0, 1}, {100, 20000}})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
