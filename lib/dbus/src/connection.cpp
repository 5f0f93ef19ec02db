// Threading model: see dbus/connection.hpp. Everything here runs on the
// connection's thread. This file holds the socket's reading and writing,
// calls and their answers, and signals; serving objects is in objects.cpp,
// opening and authenticating in transport.cpp.

#include "dbus/connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/core.h>

#include "support/log.hpp"

namespace ambrelle::dbus {
namespace {

constexpr log::Target kLog{"ambrelle_lib::dbus"};

// The bus's own name, which is also the name of its interface, so calls to it pass this twice.
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// Bytes asked of the socket at a time.
constexpr std::size_t kReadChunk = 16 * 1024;
// A buffer that grew for a large message is given back once it is idle.
constexpr std::size_t kKeptBuffer = 64 * 1024;
// The longest the destructor waits for queued messages to go out.
constexpr std::chrono::milliseconds kCloseFlush{500};

// RequestName's flag and answers.
constexpr std::uint32_t kDoNotQueue = 4;
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kAlreadyOwner = 4;

// Turns a point in time into poll's timeout: -1 waits without end when there is none, 0 returns at
// once when it has passed. The rest is rounded up, so 0.3 ms left becomes 1; rounding down would
// give 0 and make the caller spin until the deadline.
int milliseconds_until(std::optional<Connection::Clock::time_point> until) {
  if (!until) return -1;
  const auto now = Connection::Clock::now();
  if (*until <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
  return static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
}

// For example, it's becomes 'it'\''s'.
std::string quoted(std::string_view value) {
  // Inside quotes only the apostrophe needs care: close, escape it, reopen.
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Splits an answer into success and failure. An error's text is the first string of its body, or
// empty when the body does not begin with one.
Reply as_reply(Message message) {
  if (message.type == MessageType::Error) {
    return fail(Error{message.error_name, message.error_text()});
  }
  return message;
}

// What a call that got no answer in time says.
Error timed_out() {
  return Error{{}, std::strerror(ETIMEDOUT)};
}

}  // namespace

// Empty fields are left out and so match anything. A rule with only a member X gives
// type='signal',member='X'.
std::string MatchRule::text() const {
  std::string rule = "type='signal'";
  const std::pair<const char*, const std::string*> parts[] = {{"sender", &sender},
                                                              {"path", &path},
                                                              {"interface", &interface},
                                                              {"member", &member},
                                                              {"arg0", &arg0}};
  for (const auto& [key, value] : parts) {
    if (!value->empty()) rule += fmt::format(",{}={}", key, quoted(*value));
  }
  return rule;
}

// The local counterpart of text(): the bus sends the signals of all rules over one socket, so each
// signal is compared here again to find whose it is. A signal without a string as its first
// argument fails a rule that sets arg0.
bool MatchRule::matches(const Message& signal) const {
  if (signal.type != MessageType::Signal) return false;
  if (!sender.empty() && signal.sender != sender) return false;
  if (!path.empty() && signal.path != path) return false;
  if (!interface.empty() && signal.interface != interface) return false;
  if (!member.empty() && signal.member != member) return false;
  return arg0.empty() || signal.first_string() == arg0;
}

Connection::Connection(int fd) : fd_(fd) {}

Connection::~Connection() {
  if (fd_ < 0) return;
  (void)flush(kCloseFlush);
  ::close(fd_);
}

Result<std::unique_ptr<Connection>> Connection::open_session(std::chrono::milliseconds timeout,
                                                             int interrupt) {
  const std::string address = session_bus_address();
  if (address.empty()) return fail("neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set");
  return open(address, timeout, interrupt);
}

Result<std::unique_ptr<Connection>> Connection::open_system(std::chrono::milliseconds timeout,
                                                            int interrupt) {
  return open(system_bus_address(), timeout, interrupt);
}

// ------------------------------------------------------------- the socket --

short Connection::events() const {
  return static_cast<short>(POLLIN | (out_start_ < out_.size() ? POLLOUT : 0));
}

// When process() next has work even if the socket stays quiet: now when messages are waiting,
// otherwise at the earliest timeout of an asynchronous call, or nothing when there are none.
std::optional<Connection::Clock::time_point> Connection::deadline() const {
  // Messages kept during a blocking call are there to dispatch now.
  if (!received_.empty()) return Clock::now();
  std::optional<Clock::time_point> earliest;
  for (const auto& [serial, pending] : pending_) {
    if (!earliest || pending.deadline < *earliest) earliest = pending.deadline;
  }
  return earliest;
}

// Only the first close counts; later ones return at once, so closed_why_ keeps the original
// reason. Calls still pending are dropped without running their handlers, and unsent bytes are
// lost. Messages in received_ stay, for process() to handle.
void Connection::close(std::string reason, bool malformed) {
  if (fd_ < 0) return;
  if (malformed) {
    kLog.warn("closing the connection to the bus: it sent a malformed message ({})", reason);
    closed_why_ = "the bus sent a malformed message: " + reason;
  } else {
    kLog.debug("the connection to the bus closed: {}", reason);
    closed_why_ = std::move(reason);
  }
  ::close(fd_);
  fd_ = -1;
  pending_.clear();
  out_.clear();
  out_start_ = 0;
}

// Sends as much as the socket takes without blocking. True means the connection is still open, not
// that all was sent: the rest stays queued from out_start_ on, and events() then asks for POLLOUT.
bool Connection::write_queued() {
  while (fd_ >= 0 && out_start_ < out_.size()) {
    const ssize_t sent = ::send(fd_, out_.data() + out_start_, out_.size() - out_start_,
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      close(std::strerror(errno), false);
      return false;
    }
    out_start_ += static_cast<std::size_t>(sent);
  }
  if (out_start_ == out_.size()) {
    out_.clear();
    out_start_ = 0;
    if (out_.capacity() > kKeptBuffer) out_.shrink_to_fit();
  }
  return fd_ >= 0;
}

// Reads one chunk at most onto the end of in_. Returns 1 when bytes came, 0 when none are waiting,
// and -1 when the connection has been closed.
int Connection::receive_some() {
  if (in_start_ > 0) {
    // Bytes already decoded are dropped here, once per read, rather than after each message, which
    // would move the rest of the buffer every time.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(in_start_));
    in_start_ = 0;
  }
  const std::size_t had = in_.size();
  in_.resize(had + kReadChunk);
  ssize_t got = 0;
  do {
    got = ::recv(fd_, in_.data() + had, kReadChunk, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  // Saved before the resize and close() below, which may change errno.
  const int error = errno;
  // Cuts the buffer back to what really came: with 100 bytes held and 40 received, it goes from
  // 16484 to 140.
  in_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  if (got > 0) return 1;
  if (got == 0) {
    close("the bus closed the connection", false);
    return -1;
  }
  if (error == EAGAIN || error == EWOULDBLOCK) return 0;
  close(std::strerror(error), false);
  return -1;
}

// Moves each whole message from in_ to received_, in the order they came, and leaves a partial one
// for the next read.
void Connection::take_messages() {
  // What a message needs is known from its fixed header.
  while (in_.size() - in_start_ >= kFixedHeaderBytes) {
    const std::span<const std::uint8_t> waiting(in_.data() + in_start_, in_.size() - in_start_);
    // After a malformed message there is no telling where the next one begins, so the rest of the
    // buffer is thrown away along with the connection. Messages decoded before it stay in
    // received_.
    const auto broken = [this](const std::string& why) {
      close(why, true);
      in_.clear();
      in_start_ = 0;
    };
    auto length = message_length(waiting);
    if (!length) return broken(length.error());
    // Only part of the message is here; in_start_ stays at its beginning, so it is looked at again
    // once more bytes have come.
    if (waiting.size() < *length) break;
    auto message = decode(waiting.first(*length));
    if (!message) return broken(message.error());
    in_start_ += *length;
    // Types the protocol may add later are to be ignored.
    if (message->type >= MessageType::MethodCall && message->type <= MessageType::Signal) {
      received_.push_back(std::move(*message));
    }
  }
  if (in_start_ == in_.size()) {
    in_.clear();
    in_start_ = 0;
    if (in_.capacity() > kKeptBuffer) in_.shrink_to_fit();
  }
}

// Reads until the socket has nothing more or is closed. False means closed, though received_ may
// still hold messages.
bool Connection::read_available() {
  while (fd_ >= 0) {
    const int got = receive_some();
    // Messages that came before the bus closed the connection still count.
    take_messages();
    if (got <= 0) break;
  }
  return fd_ >= 0;
}

// One round of waiting for a blocking call. False means only that `interrupt` became readable; a
// closed connection gives true, and the caller must look at fd_ itself. The interrupt is checked
// before the socket is read and is not drained.
bool Connection::poll_socket(Clock::time_point deadline, int interrupt) {
  pollfd fds[2] = {{fd_, events(), 0}, {interrupt, POLLIN, 0}};
  if (::poll(fds, interrupt >= 0 ? 2 : 1, milliseconds_until(deadline)) < 0 && errno != EINTR) {
    close(fmt::format("cannot wait for the bus: {}", std::strerror(errno)), false);
    return true;
  }
  if (interrupt >= 0 && (fds[1].revents & POLLIN) != 0) return false;
  write_queued();
  read_available();
  return true;
}

// Sleeps until the socket is ready, `also` is readable, or the earlier of `until` and deadline()
// comes. It reads and dispatches nothing and does not say which of these happened; process() does
// the work afterwards.
Status Connection::wait(std::optional<Clock::time_point> until, int also) {
  if (fd_ < 0) return fail(closed_why_);
  auto wake = deadline();
  if (until && (!wake || *until < *wake)) wake = until;
  pollfd fds[2] = {{fd_, events(), 0}, {also, POLLIN, 0}};
  if (::poll(fds, also >= 0 ? 2 : 1, milliseconds_until(wake)) < 0 && errno != EINTR) {
    return fail(fmt::format("cannot wait for the bus: {}", std::strerror(errno)));
  }
  return {};
}

Status Connection::flush(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (fd_ >= 0 && out_start_ < out_.size()) {
    if (Clock::now() >= deadline) return fail("the bus did not take what was queued in time");
    pollfd socket{fd_, POLLOUT, 0};
    if (::poll(&socket, 1, milliseconds_until(deadline)) < 0 && errno != EINTR) break;
    write_queued();
  }
  if (fd_ < 0) return fail(closed_why_);
  return {};
}

// -------------------------------------------------------------- messages --

Result<std::uint32_t> Connection::queue(Message& message) {
  if (fd_ < 0) return fail(closed_why_);
  // Zero is not a valid serial in the protocol, so the count goes from 4294967295 to 1.
  if (++last_serial_ == 0) last_serial_ = 1;
  message.serial = last_serial_;
  auto bytes = encode(message);
  // Nothing has been added to out_ yet, so a message that fails to encode leaves the stream whole
  // and the connection usable.
  if (!bytes) {
    return fail(fmt::format("cannot send {}: {}",
                            message.member.empty() ? "a reply" : message.member, bytes.error()));
  }
  out_.insert(out_.end(), bytes->begin(), bytes->end());
  if (!write_queued()) return fail(closed_why_);
  return message.serial;
}

// For messages whose answer nobody waits for. The flag asks the receiver not to send one; success
// means queued, not delivered.
Status Connection::send(Message message) {
  message.flags |= kNoReplyExpected;
  auto queued = queue(message);
  if (!queued) return fail(queued.error());
  return {};
}

Status Connection::emit_signal(std::string path, std::string interface, std::string member,
                               std::vector<Value> values) {
  Message signal = Message::signal(std::move(path), std::move(interface), std::move(member));
  for (const Value& value : values) signal.append(value);
  return send(std::move(signal));
}

// Blocks until the answer to this call comes, without running any handler. Other messages that
// arrive meanwhile stay in received_ for process(). Failures on this side have an empty error
// name, while an error sent as the answer brings its own.
Reply Connection::call(Message call, std::chrono::milliseconds timeout, int interrupt) {
  auto serial = queue(call);
  if (!serial) return fail(Error{{}, serial.error()});
  const auto deadline = Clock::now() + timeout;
  std::size_t looked = received_.size();  // what was there before cannot answer a new serial
  for (;;) {
    for (; looked < received_.size(); ++looked) {
      Message& message = received_[looked];
      if ((message.type == MessageType::MethodReturn || message.type == MessageType::Error) &&
          message.reply_serial == *serial) {
        Message reply = std::move(message);
        received_.erase(received_.begin() + static_cast<std::ptrdiff_t>(looked));
        return as_reply(std::move(reply));
      }
    }
    // Checked only after the scan above, so an answer that came just before the connection closed
    // or the time ran out is still returned.
    if (fd_ < 0) return fail(Error{{}, closed_why_});
    if (Clock::now() >= deadline) return fail(timed_out());
    if (!poll_socket(deadline, interrupt)) return fail(Error{{}, kInterrupted});
  }
}

Result<std::uint32_t> Connection::call_async(Message call, ReplyHandler done,
                                             std::chrono::milliseconds timeout) {
  auto serial = queue(call);
  if (!serial) return serial;
  // Registering after queue() is early enough, since queue() only writes; answers are read and
  // dispatched later. The handler then runs from process(), with the answer or a timeout.
  pending_[*serial] = Pending{std::move(done), Clock::now() + timeout};
  return serial;
}

// The handler will not run. An answer that still comes finds no entry in dispatch() and is
// ignored.
void Connection::forget(std::uint32_t serial) {
  pending_.erase(serial);
}

Status Connection::request_name(const std::string& name, std::chrono::milliseconds timeout) {
  auto reply = call(Message::method_call(kBus, kBusPath, kBus, "RequestName")
                        .append({Value(name), Value(kDoNotQueue)}),
                    timeout);
  if (!reply) return fail(reply.error().message);
  std::uint32_t answer = 0;
  // Fails unless the body is exactly one uint32, signature "u".
  if (!reply->read(answer)) return fail("the bus answered RequestName with something else");
  if (answer != kPrimaryOwner && answer != kAlreadyOwner) return fail("another connection owns it");
  return {};
}

Result<std::uint64_t, Error> Connection::add_match(MatchRule rule, SignalHandler handler,
                                                   std::chrono::milliseconds timeout) {
  auto reply = call(
      Message::method_call(kBus, kBusPath, kBus, "AddMatch").append(Value(rule.text())), timeout);
  if (!reply) return fail(reply.error());
  // Stored only once the bus has accepted the rule. Signals that arrived during the call above are
  // not lost: they wait in received_ and are matched against this entry when process() dispatches
  // them.
  matches_.push_back(Match{++last_match_id_, std::move(rule),
                           std::make_shared<SignalHandler>(std::move(handler))});
  return last_match_id_;
}

void Connection::remove_match(std::uint64_t id) {
  const auto found =
      std::find_if(matches_.begin(), matches_.end(), [id](const Match& m) { return m.id == id; });
  if (found == matches_.end()) return;
  Message remove =
      Message::method_call(kBus, kBusPath, kBus, "RemoveMatch").append(Value(found->rule.text()));
  // The rule's text is already in `remove` by now; `found` is no longer valid after this.
  matches_.erase(found);
  // Nothing to do with its answer; a closed connection has no rules left anyway.
  (void)send(std::move(remove));
}

// ------------------------------------------------------------ dispatching --

Status Connection::process() {
  if (fd_ >= 0) {
    write_queued();
    read_available();
  }
  // What was read before a close is still handled.
  while (!received_.empty()) {
    // Taken out of the queue before it is handled, because a handler may make a blocking call,
    // which itself adds to and erases from received_.
    Message message = std::move(received_.front());
    received_.pop_front();
    dispatch(message);
  }
  // Handlers of calls that ran out may make and forget calls: take them all first.
  const auto now = Clock::now();
  std::vector<ReplyHandler> expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.deadline > now) {
      ++it;
    } else {
      expired.push_back(std::move(it->second.done));
      it = pending_.erase(it);
    }
  }
  for (ReplyHandler& done : expired) {
    if (done) done(fail(timed_out()));
  }
  // One more try for what handlers queued and the socket did not take at once.
  if (fd_ >= 0) write_queued();
  if (fd_ < 0) return fail(closed_why_);
  return {};
}

void Connection::dispatch(Message& message) {
  switch (message.type) {
    case MessageType::MethodReturn:
    case MessageType::Error: {
      const auto found = pending_.find(message.reply_serial);
      if (found == pending_.end()) return;  // forgotten, or a blocking call's that ran out
      // The entry goes before the handler runs, so the handler may start or forget calls, which
      // change pending_, and it cannot run twice.
      ReplyHandler done = std::move(found->second.done);
      pending_.erase(found);
      if (done) done(as_reply(std::move(message)));
      return;
    }
    case MessageType::Signal: {
      // Handlers may add or remove matches, their own included.
      std::vector<std::shared_ptr<SignalHandler>> hearing;
      // The matching handlers are collected first and held by shared pointer, so changes to
      // matches_ cannot upset the loop or destroy a running handler. One removed by an earlier
      // handler still hears this signal; one added meanwhile does not.
      for (const Match& match : matches_) {
        if (match.rule.matches(message)) hearing.push_back(match.handler);
      }
      for (const auto& handler : hearing) (*handler)(message);
      return;
    }
    case MessageType::MethodCall:
      answer_call(message);
      return;
  }
}

}  // namespace ambrelle::dbus
