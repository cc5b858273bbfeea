// An event filter that passes the events of the objects it watches to one function.
#pragma once

#include <QObject>
#include <functional>
#include <utility>

namespace vox {

class EventHook : public QObject {
public:
    // `f` returns true for an event it has taken, which then goes no further.
    EventHook(QObject* parent, std::function<bool(QObject*, QEvent*)> f) : QObject(parent), f_(std::move(f)) {}
    bool eventFilter(QObject* watched, QEvent* event) override { return f_(watched, event); }

private:
    std::function<bool(QObject*, QEvent*)> f_;
};

}  // namespace vox
