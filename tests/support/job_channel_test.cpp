#include "support/job_channel.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace ambrelle {
namespace {

TEST(JobChannelTest, ItemsArriveInOrderAndTheChannelClosesAfterTheLastSender) {
  auto [sender, receiver] = open_channel<int>();
  Sender<int> second = sender;
  EXPECT_EQ(sender.send(1), SendStatus::Sent);
  EXPECT_EQ(second.send(2), SendStatus::Sent);
  EXPECT_EQ(sender.send(3), SendStatus::Sent);
  { Sender<int> dropped = std::move(sender); }
  EXPECT_EQ(*receiver.receive(), 1);
  { Sender<int> dropped = std::move(second); }
  // Every sender is gone, but what was sent is still delivered.
  EXPECT_EQ(*receiver.receive(), 2);
  EXPECT_EQ(*receiver.receive(), 3);
  EXPECT_FALSE(receiver.receive());
}

TEST(JobChannelTest, ReceiveWaitsForTheNextItemOrTheLastSender) {
  auto [sender, receiver] = open_channel<int>();
  std::thread producer([s = std::move(sender)]() mutable {
    s.send(7);
    // `s` goes when the thread ends: the receiver then sees the channel close.
  });
  EXPECT_EQ(*receiver.receive(), 7);
  EXPECT_FALSE(receiver.receive());
  producer.join();
}

// The wait passed in decides how long to wait; it gives up at once here.
TEST(JobChannelTest, ReceiveOrGiveUpAnswersAnItemTheEndOrNothing) {
  auto [sender, receiver] = open_channel<int>();
  int waits = 0;
  const auto give_up = [&](std::unique_lock<std::mutex>& lock, const std::function<bool()>& news) {
    EXPECT_TRUE(lock.owns_lock());
    ++waits;
    return news();
  };
  auto nothing = receiver.receive_or_give_up(give_up);
  EXPECT_FALSE(nothing.item);
  EXPECT_FALSE(nothing.closed);
  EXPECT_EQ(waits, 1);

  sender.send(4);
  auto item = receiver.receive_or_give_up(give_up);
  EXPECT_EQ(item.item, 4);
  EXPECT_EQ(waits, 1) << "an item already queued needs no wait";

  { Sender<int> dropped = std::move(sender); }
  auto end = receiver.receive_or_give_up(give_up);
  EXPECT_FALSE(end.item);
  EXPECT_TRUE(end.closed);
}

// A receiver asleep until a deadline wakes for an item or the end, at once,
// and otherwise at the deadline.
TEST(JobChannelTest, ReceiveUntilWakesForNewsOrGivesUpAtTheDeadline) {
  using Clock = std::chrono::steady_clock;
  auto [sender, receiver] = open_channel<int>();
  auto nothing = receiver.receive_until(Clock::now() + std::chrono::milliseconds(20));
  EXPECT_FALSE(nothing.item);
  EXPECT_FALSE(nothing.closed);

  const auto far = Clock::now() + std::chrono::seconds(30);
  std::thread producer([&s = sender] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s.send(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Sender<int> last = std::move(s);  // the last sender goes with it
  });
  auto item = receiver.receive_until(far);
  EXPECT_EQ(item.item, 5);
  auto end = receiver.receive_until(far);
  EXPECT_TRUE(end.closed);
  EXPECT_LT(Clock::now(), far);
  producer.join();
}

#ifndef _WIN32
// Waiting for a descriptor as well: an item that comes while it sleeps wakes
// it (the ring must reach the poll), so does the descriptor, and otherwise
// the deadline ends the wait.
TEST(JobChannelTest, ReceiveUntilADescriptorWakesForAnItemTheDescriptorOrTheDeadline) {
  using Clock = std::chrono::steady_clock;
  auto [sender, receiver] = open_channel<int>();
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const auto far = Clock::now() + std::chrono::seconds(30);

  auto nothing = receiver.receive_until(Clock::now() + std::chrono::milliseconds(20), pipe_ends[0]);
  EXPECT_FALSE(nothing.item || nothing.closed || nothing.readable);

  // Twice: the first wait sets up what a ring writes, the second finds it
  // already there.
  for (int round = 0; round < 2; ++round) {
    std::thread producer([&s = sender, round] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      s.send(round);
    });
    Receiver<int>::Received item;
    while (!item.item && Clock::now() < far) item = receiver.receive_until(far, pipe_ends[0]);
    EXPECT_EQ(item.item, round);
    EXPECT_FALSE(item.readable);
    producer.join();
  }

  std::thread writer([end = pipe_ends[1]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(::write(end, "x", 1), 1);
  });
  Receiver<int>::Received readable;
  while (!readable.readable && Clock::now() < far)
    readable = receiver.receive_until(far, pipe_ends[0]);
  EXPECT_TRUE(readable.readable);
  EXPECT_FALSE(readable.item);
  writer.join();
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}
#endif

TEST(JobChannelTest, WhenTheWorkerEndsQueuedJobsGoUnansweredAndLaterSendsAreClosed) {
  auto [sender, receiver] = open_channel<Job<int>>();
  JobSlot<int> slot(std::move(sender));

  auto [answer_to, reply] = open_reply<int>();
  ASSERT_EQ(slot.send(Job<int>([to = std::move(answer_to)](int& value) mutable { to.send(value); })),
            SendStatus::Sent);
  receiver.close();  // the worker ends with the job still queued
  EXPECT_FALSE(reply.wait());

  auto later = call(slot, [](int& value) { return value; });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), CallFailure::WorkerGone);
}

TEST(JobChannelTest, CallRunsTheJobOnTheWorkerAndReturnsItsAnswer) {
  auto [sender, receiver] = open_channel<Job<std::vector<int>>>();
  JobSlot<std::vector<int>> slot(std::move(sender));
  std::thread worker([r = std::move(receiver)]() mutable {
    std::vector<int> resource;
    while (auto job = r.receive()) (*job)(resource);
  });
  for (int i = 1; i <= 3; ++i) {
    auto size = call(slot, [i](std::vector<int>& resource) {
      resource.push_back(i);
      return resource.size();
    });
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, static_cast<std::size_t>(i));
  }
  slot.close();
  worker.join();
}

// An item whose move can be made to fail, as an allocation would.
struct Fragile {
  static inline bool fail_next_move = false;
  int value = 0;
  explicit Fragile(int v) : value(v) {}
  Fragile(Fragile&& other) : value(other.value) {
    if (fail_next_move) {
      fail_next_move = false;
      throw std::bad_alloc();
    }
  }
  Fragile& operator=(Fragile&&) = default;
};

TEST(JobChannelTest, ASendThatBreaksOffLeavesTheChannelUsable) {
  auto [sender, receiver] = open_channel<Fragile>();
  Fragile::fail_next_move = true;
  EXPECT_EQ(sender.send(Fragile(1)), SendStatus::Failed);
  EXPECT_EQ(sender.send(Fragile(2)), SendStatus::Sent);
  { Sender<Fragile> dropped = std::move(sender); }
  auto item = receiver.receive();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->value, 2);
  EXPECT_FALSE(receiver.receive());
}

}  // namespace
}  // namespace ambrelle
