// The prediction thread: the newest text asked for, then the lessons waiting.
#include "app/word_prediction.h"

#include <iostream>

#include "app/word_predictor.h"
#include "common/queued_call.h"
#include "storage/settings_store.h"

namespace vox {

namespace {

// The lessons kept while no predictor is made yet.
constexpr size_t kWaitingLessons = 200;

}  // namespace

WordPrediction::WordPrediction(QObject* parent) : QObject(parent) {}

// The flag is set under the lock, so the worker cannot miss it between testing its condition and
// falling asleep. The join comes before the members go, since the worker uses them to the end; a
// text or lesson still waiting is dropped.
WordPrediction::~WordPrediction() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// Nothing is woken here: run() compares the language and count with those of its predictor on its
// next pass.
void WordPrediction::set_up(bool on, int suggestions, const std::string& language) {
    std::lock_guard lock(mutex_);
    on_ = on;
    suggestions_ = suggestions;
    language_ = language;
}

bool WordPrediction::on() const {
    std::lock_guard lock(mutex_);
    return on_;
}

void WordPrediction::predict(int field, const std::string& before_caret) {
    {
        std::lock_guard lock(mutex_);
        if (!on_) return;
        // A text the worker has not taken yet is overwritten: "h" and "he" typed quickly may leave
        // only "he" to be predicted.
        request_ = Request{field, before_caret};
        start_worker();
    }
    wake_.notify_all();
}

void WordPrediction::learn(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        lessons_.push_back(text);
        // With 200 lessons waiting, one more pushes out the oldest.
        if (lessons_.size() > kWaitingLessons) lessons_.pop_front();
        if (!worker_.joinable()) return;  // taught once the first text makes the predictor
    }
    wake_.notify_all();
}

void WordPrediction::start_worker() {
    // The thread stays joinable until the destructor joins it, so one is started at most. The
    // caller holds the lock, which keeps this test in step with the one in learn().
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
}

void WordPrediction::teach(std::unique_lock<std::mutex>& lock) {
    std::deque<std::string> lessons;
    // The swap empties the queue in one step, so lessons that arrive while the lock is released
    // gather for the next round.
    lessons.swap(lessons_);
    if (!predictor_ || lessons.empty()) return;  // without a predictor they are dropped
    // Learning and saving touch the worker's own predictor, so they need no lock, and typing does
    // not wait for the file.
    lock.unlock();
    for (const auto& lesson : lessons) predictor_->learn(lesson);
    try {
        predictor_->save();
    } catch (const std::exception& e) {
        std::cerr << "Cannot save the word prediction's user model: " << e.what() << "\n";
    }
    lock.lock();
}

void WordPrediction::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A request needs no test of on_, which predict() has already made; lessons alone wake the
        // worker only while prediction is on.
        wake_.wait(lock, [this] { return ending_ || request_ || (!lessons_.empty() && on_); });
        if (ending_) return;
        std::optional<Request> request = std::exchange(request_, std::nullopt);
        // English with five suggestions gives "en/5"; a change of either part makes a new
        // predictor.
        const std::string wanted = language_ + "/" + std::to_string(suggestions_);
        const int suggestions = suggestions_;
        const std::string language = language_;
        lock.unlock();

        const bool made_now = wanted != made_for_;
        if (made_now) {
            predictor_.reset();
            // Noted before the attempt, so a predictor that cannot be made is tried and reported
            // once, not at each key, until the language or count changes.
            made_for_ = wanted;
            try {
                predictor_ = std::make_unique<WordPredictor>(
                    WordPredictor::Options{.language = language,
                                           .user_model = settings_file_path("prediction_" + language + ".db"),
                                           .suggestions = suggestions,
                                           .word_list = prediction_word_list(language)});
                if (!predictor_->damage().empty()) {
                    const QString line = QString::fromStdString(predictor_->damage());
                    queue_on(this, [this, line] { emit notice(line); });
                }
            } catch (const std::exception& e) {
                // The message is copied, because the exception is gone by the time the queued call
                // runs.
                const QString line = QString::fromStdString(e.what());
                queue_on(this, [this, line] { emit notice(line); });
            }
        }
        // Lessons given before the predictor was made come before its first suggestions.
        if (made_now) {
            lock.lock();
            teach(lock);
            lock.unlock();
        }
        if (request && predictor_) {
            QStringList words;
            for (const auto& w : predictor_->predict(request->before_caret)) words << QString::fromStdString(w);
            queue_on(this, [this, field = request->field, words] { emit suggested(field, words); });
        }
        lock.lock();
        // Other lessons wait while a newer text is asked for: the suggestions come first.
        if (!request_) teach(lock);
    }
}

}  // namespace vox
