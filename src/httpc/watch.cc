#include "httpc/internal/watch.h"

#include <optional>

#include "http/deadline.h"

namespace jr::httpc {

struct Watch::State {
  void fire(Reason r) {
    if (reason != Reason::kNone) return;
    reason = r;
    if (action) {
      auto f = action;  // the action may clear itself
      f();
    }
  }
  Reason reason = Reason::kNone;
  std::function<void()> action;
  std::optional<http::Deadline> limit;
};

Watch::Watch(const boost::asio::any_io_executor& ex, const http::CancelSignal& cancel,
             Clock::duration limit)
    : state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  State* state = state_.get();
  state_->limit.emplace(ex, limit, [state] { state->fire(Reason::kDeadline); });
  deadline_ = state_->limit->at();
  http::CancelSignal signal = cancel;  // shares the signal's state
  subscription_ = signal.subscribe([weak] {
    if (auto s = weak.lock()) s->fire(Reason::kCanceled);
  });
}

Watch::~Watch() {
  subscription_.reset();
  state_->action = nullptr;
  state_->limit.reset();
}

Watch::Reason Watch::reason() const { return state_->reason; }

bool Watch::expired() const {
  return state_->reason == Reason::kDeadline || Clock::now() >= deadline_;
}

void Watch::on_fire(std::function<void()> f) { state_->action = std::move(f); }

}  // namespace jr::httpc
