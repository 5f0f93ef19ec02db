#pragma once
// Jobs for a hardware worker, and the replies that come back.
//
// Threading model: a worker thread owns a resource (a hardware backend) and
// the Receiver of a job channel. Any number of threads hold Senders and post
// one-shot jobs; the worker runs them one at a time, in the order they were
// posted. A request that wants an answer opens a Reply, posts a job that
// answers through the Reply's sender, and blocks on the Reply without a time
// limit. A job dropped without answering (its worker ended) wakes its
// requester with no answer, so nobody waits for a worker that is gone.
//
// The channel closes for the worker when the last Sender is gone: the jobs
// already posted still run, then receive() returns nothing. It closes for the
// senders when the Receiver is gone (the worker ended): send() answers Closed
// and the jobs still queued are dropped unanswered.

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "support/doorbell.hpp"
#include "support/result.hpp"

namespace ambrelle {

enum class SendStatus : std::uint8_t {
  Sent,
  Closed,  // the worker has ended
  Failed,  // the job could not be enqueued (no memory); nothing was sent
};

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;         // guarded by mutex
  std::size_t senders = 0;     // guarded by mutex
  bool receiver_alive = true;  // guarded by mutex
  // The receiver sleeps on the doorbell; it is rung when an item comes or
  // the last sender leaves while the receiver sleeps.
  Doorbell doorbell;
  bool receiver_asleep = false;  // guarded by mutex
};
}  // namespace detail

template <typename T>
class Receiver;

// The posting end; copies share the channel. Any thread.
template <typename T>
class Sender {
 public:
  Sender() = default;  // a sender of no channel: every send answers Closed
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  SendStatus send(T item) {
    if (!state_) return SendStatus::Closed;
    bool ring;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return SendStatus::Closed;
      try {
        state_->queue.push_back(std::move(item));
      } catch (const std::bad_alloc&) {
        // Adding at the end of a deque either happens whole or not at all.
        return SendStatus::Failed;
      }
      ring = state_->receiver_asleep;
    }
    if (ring) state_->doorbell.ring();
    return SendStatus::Sent;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> open_channel();

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool ring;
    {
      std::lock_guard lock(state_->mutex);
      ring = --state_->senders == 0 && state_->receiver_asleep;
    }
    if (ring) state_->doorbell.ring();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The worker's end. One thread only.
template <typename T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Stops taking items: later sends answer Closed, and the items still queued
  // are dropped (a dropped job wakes its requester with no answer).
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    // `dropped` goes here, outside the lock.
  }

  // The next item; blocks while the queue is empty and a sender remains.
  // Nothing once every sender is gone and the queue is empty.
  std::optional<T> receive() {
    for (;;) {
      std::uint32_t seen;
      {
        std::lock_guard lock(state_->mutex);
        if (has_news()) return take();
        state_->receiver_asleep = true;
        seen = state_->doorbell.rings();
      }
      state_->doorbell.wait(seen);
      std::lock_guard lock(state_->mutex);
      state_->receiver_asleep = false;
    }
  }

  struct Received {
    std::optional<T> item;
    bool closed = false;    // every sender is gone and the queue is empty
    bool readable = false;  // receive_until(due, descriptor): the descriptor woke it
  };
  // Like receive(), but gives up at `due`: neither an item nor `closed`
  // then.
  Received receive_until(std::chrono::steady_clock::time_point due) {
    for (;;) {
      std::uint32_t seen = 0;
      if (auto received = answer_or_sleep(due, seen)) return std::move(*received);
      state_->doorbell.wait(seen, due);
      std::lock_guard lock(state_->mutex);
      state_->receiver_asleep = false;
    }
  }
#ifndef _WIN32
  // Like receive_until(due), but also gives up once `descriptor` is
  // readable (then `readable`). Returns after any wake without an item, so
  // neither may be true: the caller looks at the time and the descriptor.
  Received receive_until(std::chrono::steady_clock::time_point due, int descriptor) {
    std::uint32_t seen = 0;
    if (auto received = answer_or_sleep(due, seen)) return std::move(*received);
    const bool readable = state_->doorbell.wait(seen, due, descriptor) == Doorbell::Woke::Readable;
    std::lock_guard lock(state_->mutex);
    state_->receiver_asleep = false;
    if (has_news()) return answer();
    return {std::nullopt, false, readable};
  }
#endif
  // Like receive(), but the waiting is `wait(lock, has_news)`'s: called
  // with the lock held, it waits (letting the lock go meanwhile and taking it
  // back) until has_news() is true or it gives up, and answers has_news().
  // No one wakes it: it looks for news itself. Neither an item nor `closed`
  // when it gave up first.
  template <typename Wait>
  Received receive_or_give_up(Wait&& wait) {
    std::unique_lock lock(state_->mutex);
    const std::function<bool()> news = [&] { return has_news(); };
    if (!has_news() && !wait(lock, news)) return {};
    return answer();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> open_channel();

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // The answer when there is news, or nothing of it once `due` has come;
  // otherwise none: the receiver is marked asleep and `seen` is the ring
  // count to sleep on.
  std::optional<Received> answer_or_sleep(std::chrono::steady_clock::time_point due,
                                          std::uint32_t& seen) {
    std::lock_guard lock(state_->mutex);
    if (has_news()) return answer();
    if (std::chrono::steady_clock::now() >= due) return Received{};
    state_->receiver_asleep = true;
    seen = state_->doorbell.rings();
    return std::nullopt;
  }

  // With state_->mutex held.
  bool has_news() const { return !state_->queue.empty() || state_->senders == 0; }
  Received answer() {
    if (state_->queue.empty()) return {std::nullopt, true};
    return {take(), false};
  }
  std::optional<T> take() {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return item;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> open_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// A one-shot closure run on the worker with its resource. Move-only.
template <typename Resource>
class Job {
 public:
  template <typename F>
    requires std::invocable<F&, Resource&>
  explicit Job(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}

  void operator()(Resource& resource) { impl_->run(resource); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run(Resource& resource) = 0;
  };
  template <typename F>
  struct Impl final : Base {
    explicit Impl(F f) : fn(std::move(f)) {}
    void run(Resource& resource) override { fn(resource); }
    F fn;
  };

  std::unique_ptr<Base> impl_;
};

template <typename Resource>
using JobSender = Sender<Job<Resource>>;
template <typename Resource>
using JobReceiver = Receiver<Job<Resource>>;

// A service's sending end, behind a mutex held only while one job is enqueued.
template <typename Resource>
class JobSlot {
 public:
  explicit JobSlot(JobSender<Resource> sender) : sender_(std::move(sender)) {}

  SendStatus send(Job<Resource> job) {
    std::lock_guard lock(mutex_);
    return sender_.send(std::move(job));
  }
  JobSender<Resource> sender() const {
    std::lock_guard lock(mutex_);
    return sender_;
  }
  // Drops this sending end; the worker ends once no other sender is left.
  void close() {
    JobSender<Resource> dropped;
    std::lock_guard lock(mutex_);
    std::swap(dropped, sender_);
  }

 private:
  mutable std::mutex mutex_;
  JobSender<Resource> sender_;  // guarded by mutex_
};

namespace detail {
template <typename T>
struct ReplyState {
  std::mutex mutex;
  Doorbell answered;
  std::optional<T> value;     // guarded by mutex
  bool closed = false;        // guarded by mutex
  bool waiting = false;       // guarded by mutex: the requester sleeps on `answered`
};
}  // namespace detail

// The answering end of one request: answers once, or closes unanswered when
// dropped.
template <typename T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) = delete;
  ReplySender(const ReplySender&) = delete;
  ~ReplySender() { finish(std::nullopt); }

  void send(T value) { finish(std::move(value)); }

 private:
  void finish(std::optional<T> value) {
    if (!state_) return;
    bool ring;
    {
      std::lock_guard lock(state_->mutex);
      if (value) state_->value = std::move(value);
      state_->closed = true;
      ring = state_->waiting;
    }
    if (ring) state_->answered.ring();
    state_.reset();
  }

  std::shared_ptr<detail::ReplyState<T>> state_;
};

// The waiting end of one request.
template <typename T>
class Reply {
 public:
  explicit Reply(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}

  // Blocks until the answer comes, without a time limit; nothing when the
  // job was dropped unanswered.
  std::optional<T> wait() {
    for (;;) {
      std::uint32_t seen;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return std::move(state_->value);
        state_->waiting = true;
        seen = state_->answered.rings();
      }
      state_->answered.wait(seen);
      std::lock_guard lock(state_->mutex);
      state_->waiting = false;
    }
  }

 private:
  std::shared_ptr<detail::ReplyState<T>> state_;
};

template <typename T>
std::pair<ReplySender<T>, Reply<T>> open_reply() {
  auto state = std::make_shared<detail::ReplyState<T>>();
  return {ReplySender<T>(state), Reply<T>(state)};
}

// Why a request came back without an answer.
enum class CallFailure : std::uint8_t {
  WorkerGone,  // the worker has ended; nothing was sent
  NotSent,     // the job could not be enqueued
  NoAnswer,    // the worker dropped the job without answering
};

// Runs `op(resource)` on the worker behind `jobs` and waits for its result.
template <typename Resource, typename Op>
auto call(JobSlot<Resource>& jobs, Op op)
    -> Result<std::invoke_result_t<Op&, Resource&>, CallFailure> {
  using Answer = std::invoke_result_t<Op&, Resource&>;
  auto [answer_to, reply] = open_reply<Answer>();
  Job<Resource> job([op = std::move(op), to = std::move(answer_to)](Resource& resource) mutable {
    to.send(op(resource));
  });
  switch (jobs.send(std::move(job))) {
    case SendStatus::Sent: break;
    case SendStatus::Closed: return fail(CallFailure::WorkerGone);
    case SendStatus::Failed: return fail(CallFailure::NotSent);
  }
  std::optional<Answer> answer = reply.wait();
  if (!answer) return fail(CallFailure::NoAnswer);
  return std::move(*answer);
}

}  // namespace ambrelle
