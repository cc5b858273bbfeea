// Word prediction for the text areas: the suggestions for the text before a caret,
// made on a thread of their own so that typing never waits for them (a newer text
// takes the place of one not yet read), and the lessons of what the user speaks and
// keeps as presets. The predictor, and Presage with it, is made at the first text
// asked for while prediction is on; lessons given before wait for it.
#pragma once

#include <QObject>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vox {

class WordPredictor;

class WordPrediction : public QObject {
    Q_OBJECT

public:
    explicit WordPrediction(QObject* parent = nullptr);
    ~WordPrediction() override;

    // Takes effect at the next text; another count or language makes a new predictor.
    void set_up(bool on, int suggestions, const std::string& language);
    bool on() const;

    // The suggestions for `before_caret` of the text area `field` come by suggested().
    void predict(int field, const std::string& before_caret);
    // Teaches the user's model a text spoken or kept.
    void learn(const std::string& text);

signals:
    // On the GUI thread; `words` best first, for the newest text of `field` asked for.
    void suggested(int field, const QStringList& words);
    // A line for the status line: the user model kept aside, prediction off and why.
    void notice(const QString& line);

private:
    struct Request {
        int field;
        std::string before_caret;
    };
    void run();
    // Teaches the predictor the lessons waiting and saves its model; called and returning
    // with the lock held, which it lets go meanwhile.
    void teach(std::unique_lock<std::mutex>& lock);
    void start_worker();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool on_ = true;
    int suggestions_ = 5;
    std::string language_ = "en";
    std::optional<Request> request_;
    std::deque<std::string> lessons_;
    bool ending_ = false;
    std::thread worker_;
    // The worker's own.
    std::unique_ptr<WordPredictor> predictor_;
    std::string made_for_;  // the language and count the predictor was made for
};

}  // namespace vox
