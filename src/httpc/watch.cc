#include "httpc/internal/watch.h"

namespace jr::httpc {

Watch::Watch(const boost::asio::any_io_executor& ex, const http::CancelSignal& cancel,
             Clock::duration limit) {
  // Both callbacks end before the watch does: the destructor drops them first.
  limit_.emplace(ex, limit, [this] { fire(Reason::kDeadline); });
  deadline_ = limit_->at();
  http::CancelSignal signal = cancel;  // shares the signal's state
  subscription_ = signal.subscribe([this] { fire(Reason::kCanceled); });
}

Watch::~Watch() {
  subscription_.reset();
  limit_.reset();
  action_ = nullptr;
}

void Watch::fire(Reason r) {
  if (reason_ != Reason::kNone) return;
  reason_ = r;
  if (action_) {
    auto f = action_;  // the action may clear itself
    f();
  }
}

Watch::Reason Watch::reason() const { return reason_; }

bool Watch::expired() const { return reason_ == Reason::kDeadline || Clock::now() >= deadline_; }

void Watch::on_fire(std::function<void()> f) { action_ = std::move(f); }

}  // namespace jr::httpc
