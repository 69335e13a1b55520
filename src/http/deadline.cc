#include "http/deadline.h"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <vector>

namespace jr::http {
namespace asio = boost::asio;

// The Deadlines of one length on one loop, oldest first (all are the same length from when
// they were set, so each new one goes last), and their timer.
class DeadlineQueue {
 public:
  DeadlineQueue(const asio::any_io_executor& ex, Deadline::Clock::duration length, bool keep_armed)
      : length_(length), timer_(ex), keep_armed_(keep_armed) {}

  Deadline::Clock::duration length() const { return length_; }

  void push(Deadline& d) {
    d.queue_ = this;
    d.prev_ = tail_;
    if (tail_ != nullptr) tail_->next_ = &d;
    tail_ = &d;
    if (head_ == nullptr) head_ = &d;
    if (!armed_) arm(d.at_);
  }

  // An empty queue stops its timer (which costs no system call) unless the loop keeps its
  // timers (keep_deadline_timers), so that an idle loop has no work left and its run() returns.
  void unlink(Deadline& d) {
    (d.prev_ != nullptr ? d.prev_->next_ : head_) = d.next_;
    (d.next_ != nullptr ? d.next_->prev_ : tail_) = d.prev_;
    d.prev_ = d.next_ = nullptr;
    d.queue_ = nullptr;
    if (head_ == nullptr && armed_ && timer_ && !keep_armed_) {
      armed_ = false;
      ++generation_;
      timer_->cancel();
    }
  }

  void shutdown() {
    while (head_ != nullptr) unlink(*head_);
    timer_.reset();
  }

 private:
  // A wait that was cancelled, or replaced by a later arm, finds its generation gone.
  void arm(Deadline::Clock::time_point at) {
    armed_ = true;
    timer_->expires_at(at);
    timer_->async_wait([this, generation = ++generation_](const boost::system::error_code& ec) {
      if (generation != generation_) return;
      armed_ = false;
      if (!ec) expire();
    });
  }

  // Runs what has expired; the timer then waits for the oldest Deadline left.
  void expire() {
    const auto now = Deadline::Clock::now();
    while (head_ != nullptr && head_->at_ <= now) {
      Deadline& d = *head_;
      unlink(d);
      auto on_expiry = d.on_expiry_;  // d may be destroyed by what it runs
      on_expiry();
    }
    if (head_ != nullptr && !armed_) arm(head_->at_);
  }

  Deadline::Clock::duration length_;
  std::optional<asio::steady_timer> timer_;
  bool keep_armed_;
  bool armed_ = false;
  unsigned generation_ = 0;
  Deadline* head_ = nullptr;
  Deadline* tail_ = nullptr;
};

namespace {

// A loop's queues, one per length in use (a handful).
class DeadlineService final : public asio::execution_context::service {
 public:
  using key_type = DeadlineService;
  static inline asio::execution_context::id id;

  explicit DeadlineService(asio::execution_context& ctx) : service(ctx) {}

  DeadlineQueue& queue(const asio::any_io_executor& ex, Deadline::Clock::duration length) {
    for (auto& q : queues_) {
      if (q->length() == length) return *q;
    }
    return *queues_.emplace_back(std::make_unique<DeadlineQueue>(ex, length, keep_armed_));
  }

  void keep_armed() { keep_armed_ = true; }

 private:
  void shutdown() override {
    for (auto& q : queues_) q->shutdown();
  }

  std::vector<std::unique_ptr<DeadlineQueue>> queues_;
  bool keep_armed_ = false;
};

}  // namespace

void keep_deadline_timers(asio::execution_context& loop) {
  asio::use_service<DeadlineService>(loop).keep_armed();
}

Deadline::Deadline(const asio::any_io_executor& ex, Clock::duration length,
                   std::function<void()> on_expiry)
    : at_(Clock::now() + length), on_expiry_(std::move(on_expiry)) {
  auto& ctx = asio::query(ex, asio::execution::context);
  asio::use_service<DeadlineService>(ctx).queue(ex, length).push(*this);
}

Deadline::~Deadline() {
  if (queue_ != nullptr) queue_->unlink(*this);
}

}  // namespace jr::http
