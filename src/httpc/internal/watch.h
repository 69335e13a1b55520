// What can end an outbound exchange from outside: the overall time limit and the caller's
// cancellation. Both run on the exchange's executor; when either fires, the action that the
// exchange registered for its current wait (closing its socket) runs, so the pending
// operation fails at once, and reason() tells why.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <optional>

#include "http/cancel.h"
#include "http/deadline.h"

namespace jr::httpc {

class Watch {
 public:
  enum class Reason { kNone, kCanceled, kDeadline };
  using Clock = std::chrono::steady_clock;

  // The limit runs from now; it is kept by ex's event loop.
  Watch(const boost::asio::any_io_executor& ex, const http::CancelSignal& cancel,
        Clock::duration limit);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  Reason reason() const;
  // The deadline has passed (whether or not the timer has fired yet).
  bool expired() const;
  Clock::time_point deadline() const { return deadline_; }

  // Sets the action run when the watch fires; an empty function clears it. The action must
  // stay valid while set.
  void on_fire(std::function<void()> f);

 private:
  void fire(Reason r);

  Reason reason_ = Reason::kNone;
  std::function<void()> action_;
  std::optional<http::Deadline> limit_;
  Clock::time_point deadline_;
  http::CancelSignal::Subscription subscription_;
};

// Registers an abort action for the lifetime of a scope.
class OnFire {
 public:
  OnFire(Watch& w, std::function<void()> f) : w_(w) { w_.on_fire(std::move(f)); }
  ~OnFire() { w_.on_fire({}); }
  OnFire(const OnFire&) = delete;
  OnFire& operator=(const OnFire&) = delete;

 private:
  Watch& w_;
};

}  // namespace jr::httpc
