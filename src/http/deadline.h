// Time limits kept by an event loop. Limits of one length are kept in order of expiry and share
// one timer, which is re-armed only when it fires or when the first limit is set after all
// were dropped: with requests in flight, setting a limit and dropping it before it expires
// costs no system call.
//
//   http::Deadline limit(executor, std::chrono::seconds(60), [&] { socket.close(); });
//   ... // the limit is dropped when `limit` is destroyed
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <chrono>
#include <functional>

namespace jr::http {

class DeadlineQueue;

// For a loop that runs until it is stopped (it holds work of its own): its queues keep their
// timers armed when they empty, so that the next limit set costs no system call either.
// Elsewhere an empty queue stops its timer, so that an idle loop's run() returns.
void keep_deadline_timers(boost::asio::execution_context& loop);

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs on_expiry on ex's event loop once length has passed, unless this Deadline is
  // destroyed first. All Deadlines of one loop run on that loop's thread.
  Deadline(const boost::asio::any_io_executor& ex, Clock::duration length,
           std::function<void()> on_expiry);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  Clock::time_point at() const { return at_; }
  bool expired() const { return queue_ == nullptr; }

 private:
  friend class DeadlineQueue;

  // For a loop that runs until it is stopped (it holds work of its own): its queues keep their
  // timers armed when they empty, so that the next limit set costs no system call either.
  // Elsewhere an empty queue stops its timer, so that an idle loop's run() returns.
  void keep_deadline_timers(boost::asio::execution_context& loop);
  Clock::time_point at_;
  std::function<void()> on_expiry_;
  DeadlineQueue* queue_ = nullptr;  // null once expired
  Deadline* prev_ = nullptr;
  Deadline* next_ = nullptr;
};

}  // namespace jr::http
