#pragma once
// A client connection to a D-Bus message bus: a Unix socket, the EXTERNAL
// authentication, Hello, then messages both ways. Enough for what the
// program asks of its buses: calls with their answers (waited for, or
// handed to a callback), signals heard through match rules, a name of its
// own, and objects it serves with methods and read-only properties, answering
// org.freedesktop.DBus.Properties, .Introspectable and .Peer for them.
//
// Threading model: a Connection belongs to one thread, which makes every
// call on it and in which every handler runs, as an sd-bus connection does.
// It owns no thread: its thread sleeps on fd() for events() until
// deadline() (wait() does just that) and then calls process(), which reads
// what has come, runs the handlers and writes what is queued. A blocking
// call() sleeps on the socket itself and runs no handler: the calls and
// signals that come while it waits are kept, in order, for the next
// process(). Handlers may make calls, send and emit, but must not destroy
// the connection or call process() or wait().
//
// What comes from the bus is outside input: every message is checked in
// full (message.hpp) before any of it is used, and a malformed one closes the
// connection, logged with the reason; process() and every later call then
// fail, and calls still waiting for an answer get none.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbus/address.hpp"
#include "dbus/message.hpp"
#include "dbus/value.hpp"
#include "support/result.hpp"

namespace ambrelle::dbus {

// Errors of the bus's own interface, as other peers name them too.
inline constexpr std::string_view kErrorFailed = "org.freedesktop.DBus.Error.Failed";
inline constexpr std::string_view kErrorServiceUnknown =
    "org.freedesktop.DBus.Error.ServiceUnknown";
inline constexpr std::string_view kErrorNameHasNoOwner =
    "org.freedesktop.DBus.Error.NameHasNoOwner";
inline constexpr std::string_view kErrorUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
inline constexpr std::string_view kErrorUnknownInterface =
    "org.freedesktop.DBus.Error.UnknownInterface";
inline constexpr std::string_view kErrorUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr std::string_view kErrorUnknownProperty =
    "org.freedesktop.DBus.Error.UnknownProperty";
inline constexpr std::string_view kErrorPropertyReadOnly =
    "org.freedesktop.DBus.Error.PropertyReadOnly";
inline constexpr std::string_view kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr std::string_view kErrorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// A call's failure: the error the other side answered, or one of ours (no
// bus, no answer in time, a message that cannot be sent), which has no name.
struct Error {
  std::string name;
  std::string message;
};

// An answer to a call: the reply message, or why there is none.
using Reply = Result<Message, Error>;

// ------------------------------------------------------ served objects --

// What a method gives back: the reply's values, or the error to answer.
using MethodResult = Result<std::vector<Value>, Error>;

struct Method {
  std::string name;
  std::string in;  // the arguments' signature; calls with others get InvalidArgs
  // Runs on the connection's thread with the call, whose arguments match `in`.
  std::function<MethodResult(const Message& call)> handle;
};

struct Property {
  std::string name;
  std::string type;            // its signature
  std::function<Value()> get;  // a value of that type
};

struct Interface {
  std::string name;
  std::vector<Method> methods;
  std::vector<Property> properties;  // read-only: Set answers PropertyReadOnly
  // The <interface> element that describes it, for Introspect.
  std::string introspection;
};

// ------------------------------------------------------------- signals --

// Which signals a handler hears: every field given must be equal. `sender`
// is compared with the sender the bus stamps, so it is a unique name or
// org.freedesktop.DBus (the bus's own); `arg0` with the first argument when
// that is a string.
struct MatchRule {
  std::string sender;
  std::string path;
  std::string interface;
  std::string member;
  std::string arg0;

  // As AddMatch takes it: "type='signal',sender='…',…".
  std::string text() const;
  bool matches(const Message& signal) const;
};

using SignalHandler = std::function<void(const Message& signal)>;
using ReplyHandler = std::function<void(Reply reply)>;

class Connection {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kOpenTimeout{5000};
  static constexpr std::chrono::milliseconds kCallTimeout{25000};

  // What a wait cut short by `interrupt` says.
  static constexpr const char* kInterrupted = "interrupted";

  // Connects to the first entry of `address` that answers, authenticates
  // and says Hello, all within `timeout`; the failure's text otherwise
  // (the last entry's, e.g. "No such file or directory"). A readable
  // `interrupt` descriptor (e.g. a wake-up) ends the wait for the bus's
  // answers at once.
  static Result<std::unique_ptr<Connection>> open(std::string_view address,
                                                  std::chrono::milliseconds timeout = kOpenTimeout,
                                                  int interrupt = -1);
  static Result<std::unique_ptr<Connection>> open_session(
      std::chrono::milliseconds timeout = kOpenTimeout, int interrupt = -1);
  static Result<std::unique_ptr<Connection>> open_system(
      std::chrono::milliseconds timeout = kOpenTimeout, int interrupt = -1);

  // Writes what is queued (for at most half a second) and closes: the bus
  // then drops the connection's names and match rules.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& unique_name() const { return unique_name_; }
  bool is_open() const { return fd_ >= 0; }

  // Sends `call` and waits for its answer, running no handler meanwhile;
  // a readable `interrupt` descriptor ends the wait (kInterrupted).
  Reply call(Message call, std::chrono::milliseconds timeout = kCallTimeout, int interrupt = -1);
  // Sends `call`; its answer, or a failure when none came within `timeout`,
  // goes to `done` during a later process(). The call's serial, to forget()
  // it by, or why it could not be sent.
  Result<std::uint32_t> call_async(Message call, ReplyHandler done,
                                   std::chrono::milliseconds timeout = kCallTimeout);
  // Its answer goes nowhere.
  void forget(std::uint32_t serial);
  // Queues a message that wants no answer (a signal, a reply) and writes
  // as much as the socket takes.
  Status send(Message message);
  Status emit_signal(std::string path, std::string interface, std::string member,
                     std::vector<Value> values = {});

  // Takes `name` on the bus, unless another connection holds it.
  Status request_name(const std::string& name, std::chrono::milliseconds timeout = kCallTimeout);
  // Asks the bus for the signals `rule` describes and has `handler` hear
  // them; an id to remove it by.
  Result<std::uint64_t, Error> add_match(MatchRule rule, SignalHandler handler,
                                         std::chrono::milliseconds timeout = kCallTimeout);
  void remove_match(std::uint64_t id);

  // Serves `interfaces` at `path` (replacing what was served there).
  void serve(const std::string& path, std::vector<Interface> interfaces);

  // For the thread's own loop: wait for events() on fd(), until deadline()
  // if there is one, then process().
  int fd() const { return fd_; }
  short events() const;
  std::optional<Clock::time_point> deadline() const;
  // Reads, dispatches, expires calls past their time, writes. Fails once
  // the connection is closed (by the bus, or over a malformed message).
  Status process();
  // Sleeps until the connection has something to do, `until`, or `also`
  // (another descriptor, e.g. a wake-up) is readable.
  Status wait(std::optional<Clock::time_point> until = std::nullopt, int also = -1);
  // Writes what is queued, waiting at most `timeout` for the socket.
  Status flush(std::chrono::milliseconds timeout);

 private:
  explicit Connection(int fd);

  struct Pending {
    ReplyHandler done;
    Clock::time_point deadline;
  };
  struct Match {
    std::uint64_t id = 0;
    MatchRule rule;
    std::shared_ptr<SignalHandler> handler;
  };

  Status authenticate(const Endpoint& endpoint, Clock::time_point deadline, int interrupt);
  Result<std::uint32_t> queue(Message& message);
  // Non-blocking socket work; false once the connection closed.
  bool write_queued();
  bool read_available();
  // One read into in_: 1 when bytes came, 0 when none were waiting, -1 when
  // the connection closed.
  int receive_some();
  // Makes messages of the whole ones in in_; a malformed one closes.
  void take_messages();
  // Waits on the socket for reading (and writing when queued), then reads
  // and writes. False when `interrupt` became readable instead.
  bool poll_socket(Clock::time_point deadline, int interrupt);
  void close(std::string reason, bool malformed);

  void dispatch(Message& message);
  void answer_call(const Message& call);
  MethodResult properties_call(const Message& call, const std::vector<Interface>& interfaces);
  std::string introspect(const std::string& path) const;

  int fd_ = -1;
  std::string closed_why_;  // why the connection closed
  std::string unique_name_;
  std::uint32_t last_serial_ = 0;

  std::vector<std::uint8_t> in_;  // bytes read, from in_start_ on not yet made messages
  std::size_t in_start_ = 0;
  std::vector<std::uint8_t> out_;  // bytes queued, from out_start_ on not yet written
  std::size_t out_start_ = 0;
  std::deque<Message> received_;  // read, not yet dispatched

  std::map<std::uint32_t, Pending> pending_;  // by the call's serial
  std::vector<Match> matches_;
  std::uint64_t last_match_id_ = 0;
  std::map<std::string, std::vector<Interface>> objects_;  // by path
};

}  // namespace ambrelle::dbus
