#include "httpc/internal/watch.h"

#include <boost/asio/steady_timer.hpp>

namespace jr::relay {

struct Watch::State {
  explicit State(const boost::asio::any_io_executor& ex) : timer(ex) {}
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
  boost::asio::steady_timer timer;
};

Watch::Watch(const boost::asio::any_io_executor& ex, const http::CancelSignal& cancel,
             Clock::time_point deadline)
    : state_(std::make_shared<State>(ex)), deadline_(deadline) {
  std::weak_ptr<State> weak = state_;
  state_->timer.expires_at(deadline);
  state_->timer.async_wait([weak](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto s = weak.lock()) s->fire(Reason::kDeadline);
  });
  http::CancelSignal signal = cancel;  // shares the signal's state
  subscription_ = signal.subscribe([weak] {
    if (auto s = weak.lock()) s->fire(Reason::kCanceled);
  });
}

Watch::~Watch() {
  subscription_.reset();
  state_->action = nullptr;
  state_->timer.cancel();
}

Watch::Reason Watch::reason() const { return state_->reason; }

bool Watch::expired() const {
  return state_->reason == Reason::kDeadline || Clock::now() >= deadline_;
}

void Watch::on_fire(std::function<void()> f) { state_->action = std::move(f); }

}  // namespace jr::relay
