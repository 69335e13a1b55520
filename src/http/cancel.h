// A one-shot cancellation signal: raised once when the caller of a request goes away, observed
// by whatever works on the request's behalf (the outbound exchange). Not thread-safe: raise,
// subscribe and unsubscribe all happen on the executor that serves the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace jr::http {

class CancelSignal {
 public:
  class Subscription;

  bool raised() const { return state_->raised; }

  // Raises the signal and runs every subscribed callback once. Later calls do nothing.
  void raise() {
    if (state_->raised) return;
    state_->raised = true;
    auto callbacks = std::move(state_->callbacks);
    state_->callbacks.clear();
    for (auto& [id, f] : callbacks) f();
  }

  // Calls f when the signal is raised (at once if it already was), unless the returned
  // subscription is destroyed first.
  [[nodiscard]] Subscription subscribe(std::function<void()> f);

 private:
  struct State {
    bool raised = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::function<void()>> callbacks;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class CancelSignal::Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {}
  Subscription& operator=(Subscription&& o) noexcept {
    reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    return *this;
  }
  ~Subscription() { reset(); }

  void reset() {
    if (auto s = state_.lock()) s->callbacks.erase(id_);
    state_.reset();
  }

 private:
  friend class CancelSignal;
  Subscription(std::weak_ptr<State> s, std::uint64_t id) : state_(std::move(s)), id_(id) {}
  std::weak_ptr<State> state_;
  std::uint64_t id_ = 0;
};

inline CancelSignal::Subscription CancelSignal::subscribe(std::function<void()> f) {
  if (state_->raised) {
    f();
    return {};
  }
  auto id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(f));
  return Subscription(state_, id);
}

}  // namespace jr::http
