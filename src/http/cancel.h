// A one-shot cancellation signal: raised once when the caller of a request goes away, observed
// by whatever works on the request's behalf (the outbound exchange). Not thread-safe: raise,
// subscribe and unsubscribe all happen on the executor that serves the connection.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace jr::http {

class CancelSignal {
 public:
  class Subscription;

  bool raised() const { return state_->raised; }

  // Raises the signal and runs every subscribed callback once, in the order they subscribed.
  // Later calls do nothing.
  void raise() {
    if (state_->raised) return;
    state_->raised = true;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
    for (auto& slot : state_->slots) {
      if (slot.f) callbacks.emplace_back(slot.id, std::move(slot.f));
      slot.f = nullptr;
    }
    for (auto& [id, f] : state_->more) callbacks.emplace_back(id, std::move(f));
    state_->more.clear();
    std::sort(callbacks.begin(), callbacks.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [id, f] : callbacks) f();
  }

  // Calls f when the signal is raised (at once if it already was), unless the returned
  // subscription is destroyed first.
  [[nodiscard]] Subscription subscribe(std::function<void()> f);

 private:
  // A request has a subscriber or two at a time: they are kept in the state itself, and any
  // further ones in a map.
  struct Slot {
    std::uint64_t id = 0;
    std::function<void()> f;  // empty: the slot is free
  };
  struct State {
    bool raised = false;
    std::uint64_t next_id = 0;
    std::array<Slot, 2> slots;
    std::map<std::uint64_t, std::function<void()>> more;

    void remove(std::uint64_t id) {
      for (auto& slot : slots) {
        if (slot.f && slot.id == id) {
          slot.f = nullptr;
          return;
        }
      }
      more.erase(id);
    }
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
    if (auto s = state_.lock()) s->remove(id_);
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
  auto free =
      std::find_if(state_->slots.begin(), state_->slots.end(), [](const Slot& s) { return !s.f; });
  if (free != state_->slots.end()) {
    *free = Slot{id, std::move(f)};
  } else {
    state_->more.emplace(id, std::move(f));
  }
  return Subscription(state_, id);
}

}  // namespace jr::http
