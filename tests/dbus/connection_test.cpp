// Our client on a real dbus-daemon of the test's own, against peers of an
// independent implementation (sd-bus, linked here only, and dbus-send), and
// on a bus of the test's own making for what a real one never sends.

#include "dbus/connection.hpp"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_bus.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/private_bus.hpp"

namespace ambrelle::dbus {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeBus;
using testing::LogCapture;

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kThing = "org.example.Thing";
constexpr const char* kThingPath = "/org/example/Thing";

// Records a failure but cannot end the calling test, so callers check for null before they use the
// result.
std::unique_ptr<Connection> open_or_fail(const std::string& address) {
  auto connection = Connection::open(address);
  EXPECT_TRUE(connection) << (connection ? "" : connection.error());
  return connection ? std::move(*connection) : nullptr;
}

// Runs process() on `run` until `done` holds or `limit` passes.
bool pump(Connection& run, const std::function<bool()>& done,
          std::chrono::milliseconds limit = 5s) {
  const auto deadline = Connection::Clock::now() + limit;
  // The condition is tested before anything is read, so a condition that already holds costs
  // nothing. When time runs out or the connection closes, it is tested once more, because the last
  // process() may have met it. That also lets a test wait for the closing itself.
  while (!done()) {
    if (Connection::Clock::now() > deadline || !run.process()) return done();
    // process() may just have met the condition; waiting first could cost up to 50 ms for nothing.
    if (done()) return true;
    (void)run.wait(std::min(deadline, Connection::Clock::now() + 50ms));
  }
  return true;
}

// A connection served on a thread of its own: set it up first, then start().
class Served {
 public:
  explicit Served(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
  // The order matters. The flag is set before the write, so the woken thread sees it; the thread
  // is joined before the descriptor is closed, as it may still be waiting on it. A connection that
  // was never started has no thread to join.
  ~Served() {
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(wake_);
  }
  Connection& connection() { return *connection_; }
  void start() {
    // The wait has no time limit and ends on bus traffic or on wake_. The loop also ends by itself
    // once process() reports the connection closed.
    thread_ = std::thread([this] {
      while (!stop_ && connection_->process()) (void)connection_->wait(std::nullopt, wake_);
    });
  }

 private:
  std::unique_ptr<Connection> connection_;
  // Starts at zero, so it is not readable until the destructor writes to it. Nobody here reads it
  // afterwards, so a stop that comes just before the wait still ends that wait.
  int wake_ = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a bus
  // being there.
  void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }
  testing::PrivateBus bus_;
};

TEST_F(ConnectionTest, CallsTheBusAndHearsItsErrors) {
  auto c = open_or_fail(bus_.address());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->unique_name().starts_with(":")) << c->unique_name();

  // The bus owns its own name, so this has an answer on any bus, whoever else is connected.
  auto owner =
      c->call(Message::method_call(kBus, kBusPath, kBus, "GetNameOwner").append(Value(kBus)));
  ASSERT_TRUE(owner) << owner.error().message;
  std::string name;
  ASSERT_TRUE(owner->read(name));
  EXPECT_EQ(name, kBus);

  auto nobody = c->call(Message::method_call(kBus, kBusPath, kBus, "GetNameOwner")
                            .append(Value("org.example.Nobody")));
  ASSERT_FALSE(nobody);
  // An error sent by the bus carries a D-Bus error name. Failures on our side have an empty name,
  // as further down.
  EXPECT_EQ(nobody.error().name, kErrorNameHasNoOwner);
  EXPECT_NE(nobody.error().message, "");

  auto names = c->call(Message::method_call(kBus, kBusPath, kBus, "ListNames"));
  ASSERT_TRUE(names);
  ASSERT_EQ(names->signature(), "as");
  // The reply has one value, an array of strings. Our own unique name must be among them.
  const auto listed = names->values().front().items();
  EXPECT_NE(std::find(listed.begin(), listed.end(), Value(c->unique_name())), listed.end());

  EXPECT_TRUE(c->request_name("org.example.Mine"));
  // Asking again for a name this connection owns succeeds; the same request from a second
  // connection is refused.
  EXPECT_TRUE(c->request_name("org.example.Mine")) << "already ours";
  auto other = open_or_fail(bus_.address());
  ASSERT_NE(other, nullptr);
  auto taken = other->request_name("org.example.Mine");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "another connection owns it");

  // A message the bus would refuse is never sent, and the connection stays.
  auto bad =
      c->call(Message::method_call(kBus, kBusPath, kBus, "GetNameOwner").append(Value("caf\xC3")));
  // "caf\xC3" ends in the middle of a two-byte UTF-8 character. The empty error name shows that
  // the refusal came from our side, and the Ping after it shows that the connection still works.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().name, "");
  EXPECT_TRUE(c->call(Message::method_call(kBus, kBusPath, "org.freedesktop.DBus.Peer", "Ping")));
}

// An sd-bus service that echoes its arguments, and one method it never answers.
class SdBusEcho {
 public:
  explicit SdBusEcho(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    // Makes sd-bus introduce itself to the bus daemon when it starts; without that it would have
    // no name on the bus and could not request one.
    sd_bus_set_bus_client(bus_, 1);
    // A filter sees every call, whatever its arguments: a method in a vtable
    // takes one signature only.
    if (sd_bus_start(bus_) < 0 || sd_bus_request_name(bus_, "org.example.Echo", 0) < 0 ||
        sd_bus_add_filter(bus_, nullptr, &SdBusEcho::filter, nullptr) < 0) {
      // Leaves ready_ false and starts no thread. The destructor copes with that, and the tests
      // check ready() first.
      return;
    }
    ready_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        // A positive result means something was handled and more may be queued, so the loop goes
        // round without waiting. Zero means idle. The wait is in microseconds: at most 20 ms pass
        // before stop_ is looked at again.
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus_, 20'000);
      }
    });
  }
  // The thread is joined before the bus is flushed and closed, because an sd-bus connection must
  // not be used from two threads at once.
  ~SdBusEcho() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return ready_; }

 private:
  static int filter(sd_bus_message* call, void*, sd_bus_error*) {
    // Returning 1 tells sd-bus that the call was handled. With 0 it would go on to look for a
    // method and answer with an error, and the caller would not be left waiting.
    if (sd_bus_message_is_method_call(call, "org.example.Echo", "Hang") > 0)
      return 1;  // never answered
    if (sd_bus_message_is_method_call(call, "org.example.Echo", "Echo") <= 0) return 0;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    // The last argument asks for everything in the call to be copied, whatever its types, so the
    // echo needs no list of signatures. Each step runs only if the one before succeeded.
    if (r >= 0) r = sd_bus_message_copy(reply, call, 1);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    // Drops this function's own reference, on success and on failure alike; sd-bus accepts null
    // here.
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
  }

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ConnectionTest, AnSdBusPeerReadsAndAnswersEveryType) {
  SdBusEcho echo(bus_.address());
  ASSERT_TRUE(echo.ready());
  auto c = open_or_fail(bus_.address());
  ASSERT_NE(c, nullptr);

  Message call = Message::method_call("org.example.Echo", "/echo", "org.example.Echo", "Echo");
  // After the basic types come the nested ones: an array of structures that hold a byte array, a
  // dictionary with a variant inside a variant, and an array whose first element is an empty array
  // of doubles. The empty one still needs its padding to 8 bytes, or the values after it would be
  // read from the wrong place.
  call.append({Value(std::uint8_t{7}), Value(false), Value(std::int16_t{-3}),
               Value(std::uint16_t{3}), Value(std::int32_t{-1}), Value(std::uint32_t{0xFFFFFFFF}),
               Value(std::int64_t{-5}), Value(std::uint64_t{5}), Value(2.5), Value("Kraków"),
               Value(ObjectPath{"/a/b"}), Value(Signature{"a{sv}"}),
               Value::array("(iiay)",
                            {Value::structure({Value(1), Value(2),
                                               Value::bytes(std::vector<std::uint8_t>{1, 2, 3})})}),
               Value::array("{sv}", {Value::dict_entry(
                                        Value("k"), Value::variant(Value::variant(Value(1.5))))}),
               Value::array("ad", {Value::array("d", {}), Value::array("d", {Value(1.0)})})});
  const auto sent = call.values();
  auto reply = c->call(call);
  ASSERT_TRUE(reply) << reply.error().name << ": " << reply.error().message;
  // Compared apart from the values, so that a type changed on the way is reported as such.
  EXPECT_EQ(reply->signature(), call.signature());
  EXPECT_EQ(reply->values(), sent);

  // The same asynchronously, and a call that is never answered, both ways.
  std::optional<Reply> answered;
  // The handler writes to a local through a reference and runs from inside process(), so nothing
  // arrives until pump() below.
  ASSERT_TRUE(
      c->call_async(Message::method_call("org.example.Echo", "/echo", "org.example.Echo", "Echo")
                        .append(Value("again")),
                    [&](Reply r) { answered = std::move(r); }));
  std::optional<Reply> hung;
  ASSERT_TRUE(c->call_async(
      Message::method_call("org.example.Echo", "/echo", "org.example.Echo", "Hang"),
      [&](Reply r) { hung = std::move(r); }, 300ms));
  // Stays false if forget() works. The echo peer does answer this call, but the reply has no
  // handler left.
  bool forgotten_called = false;
  auto forgotten =
      c->call_async(Message::method_call("org.example.Echo", "/echo", "org.example.Echo", "Echo"),
                    [&](Reply) { forgotten_called = true; });
  ASSERT_TRUE(forgotten);
  c->forget(*forgotten);
  // Waits for the hung call to reach its 300 ms limit as well, which gives the reply to the
  // forgotten call time to arrive before the flag is checked.
  ASSERT_TRUE(pump(*c, [&] { return answered && hung; }));
  ASSERT_TRUE(*answered);
  // error_text() is used here on an ordinary reply, where it gives the text argument that was
  // sent.
  EXPECT_EQ((*answered)->error_text(), "again");
  ASSERT_FALSE(*hung);
  // A call that runs out of time looks like any local failure: no error name, and the system's
  // text for ETIMEDOUT.
  EXPECT_EQ(hung->error().name, "");
  EXPECT_EQ(hung->error().message, std::strerror(ETIMEDOUT));
  EXPECT_FALSE(forgotten_called);

  const auto before = Connection::Clock::now();
  auto blocking =
      c->call(Message::method_call("org.example.Echo", "/echo", "org.example.Echo", "Hang"), 200ms);
  ASSERT_FALSE(blocking);
  EXPECT_EQ(blocking.error().message, std::strerror(ETIMEDOUT));
  // The call has 200 ms; the wide margin is there for a slow machine, while a call that ignored
  // its limit would still fail.
  EXPECT_LT(Connection::Clock::now() - before, 2s);

  // A wake-up from another thread ends a blocking call at once.
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  // Writes after 100 ms while the call below may take 20 s, so a quick end can only come from the
  // wake-up.
  std::thread waker([wake] {
    std::this_thread::sleep_for(100ms);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
  });
  auto interrupted = c->call(
      Message::method_call("org.example.Echo", "/echo", "org.example.Echo", "Hang"), 20s, wake);
  // Joined before the descriptor is closed, since the thread writes to it, and before the next
  // assertion: leaving the test with a thread still joinable would end the whole program.
  waker.join();
  ::close(wake);
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error().message, Connection::kInterrupted);
  EXPECT_TRUE(
      c->call(Message::method_call("org.example.Echo", "/echo", "org.example.Echo", "Echo"), 5s))
      << "the connection goes on";
}

// The object the served tests use: two methods, three properties.
std::vector<Interface> thing(std::atomic<int>& added) {
  Interface i;
  i.name = kThing;
  // The second member is the signature a call must have. It is checked before the handler runs, so
  // Add can read its two numbers without testing the result.
  i.methods = {
      {"Add", "ii",
       [&added](const Message& call) -> MethodResult {
         // The handler keeps a reference to added, so the caller's counter must outlive the
         // connection that serves this object.
         std::int32_t a = 0;
         std::int32_t b = 0;
         call.read(a, b);
         ++added;
         return std::vector<Value>{Value(a + b)};
       }},
      {"Refuse", "",
       [](const Message&) -> MethodResult {
         return fail(Error{"org.example.Error.No", "not today"});
       }},
  };
  i.properties = {
      {"Name", "s", [] { return Value("Thing & co"); }},
      {"Count", "i", [] { return Value(3); }},
  };
  i.introspection = " <interface name=\"org.example.Thing\"><method name=\"Add\"/></interface>\n";
  Interface broken;
  broken.name = "org.example.Broken";
  // Declared as an integer but gives a string, to see what the serving side does with a value of
  // the wrong type.
  broken.properties = {{"Number", "i", [] { return Value("not a number"); }}};
  return {i, broken};
}

// sd-bus calls, with the error's name when there is one.
std::string sd_error(const sd_bus_error& error, int r) {
  // sd-bus leaves the name null when no error was filled in; r is then a negative errno, so -r is
  // shown.
  return error.name != nullptr ? error.name : std::string("errno ") + std::to_string(-r);
}

TEST_F(ConnectionTest, AServedObjectAnswersAnSdBusPeer) {
  // Declared before served, so it is destroyed after it: the serving thread has been joined by the
  // time the counter goes.
  std::atomic<int> added{0};
  Served served(open_or_fail(bus_.address()));
  // Read before start(), because from then on the connection belongs to the serving thread.
  const std::string name = served.connection().unique_name();
  served.connection().serve(kThingPath, thing(added));
  served.start();

  sd_bus* peer = nullptr;
  sd_bus_new(&peer);
  sd_bus_set_address(peer, bus_.address().c_str());
  sd_bus_set_bus_client(peer, 1);
  ASSERT_GE(sd_bus_start(peer), 0);
  // The first extra argument is the D-Bus signature and the rest are its values, passed on to a C
  // function with variable arguments. Their number and types must fit the signature, as in "ii",
  // 40, 2, for the compiler checks neither.
  const auto call = [&](const char* path, const char* interface, const char* member, auto... args) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(peer, name.c_str(), path, interface, member, &error, &reply, args...);
    std::string result = r < 0 ? "error " + sd_error(error, r) : "ok";
    if (r >= 0 && std::string_view(member) == "Add") {
      std::int32_t sum = 0;
      sd_bus_message_read(reply, "i", &sum);
      result += " " + std::to_string(sum);
    }
    if (r >= 0 && std::string_view(member) == "Introspect") {
      const char* xml = nullptr;
      sd_bus_message_read(reply, "s", &xml);
      // The text points into the reply, so it is copied into result before the reply is released
      // below.
      result = xml;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return result;
  };

  EXPECT_EQ(call(kThingPath, kThing, "Add", "ii", 40, 2), "ok 42");
  // D-Bus lets a caller leave out the interface; the method is then found by its name alone.
  EXPECT_EQ(call(kThingPath, nullptr, "Add", "ii", 1, 2), "ok 3") << "without an interface";
  EXPECT_EQ(call(kThingPath, kThing, "Add", "s", "x"),
            "error org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(call(kThingPath, kThing, "Refuse", ""), "error org.example.Error.No");
  EXPECT_EQ(call(kThingPath, kThing, "Nothing", ""),
            "error org.freedesktop.DBus.Error.UnknownMethod");
  EXPECT_EQ(call(kThingPath, "org.example.Other", "Add", "ii", 1, 2),
            "error org.freedesktop.DBus.Error.UnknownMethod");
  EXPECT_EQ(call("/elsewhere", kThing, "Add", "ii", 1, 2),
            "error org.freedesktop.DBus.Error.UnknownObject");
  // The Peer interface belongs to the connection and not to an object, so it answers even on a
  // path where nothing is served.
  EXPECT_EQ(call("/elsewhere", "org.freedesktop.DBus.Peer", "Ping", ""), "ok");
  EXPECT_EQ(call(kThingPath, "org.freedesktop.DBus.Peer", "GetMachineId", ""), "ok");
  // Add was called five times, but the wrong signature, the wrong interface and the wrong path
  // were refused before the handler: only 40 + 2 and 1 + 2 reached it.
  EXPECT_EQ(added.load(), 2);

  const auto property = [&](const char* interface, const char* member) {
    sd_bus_error error{};
    char* text = nullptr;
    // On success text is a new string that the caller must free. On failure it stays null, which
    // free() accepts.
    const int r = sd_bus_get_property_string(peer, name.c_str(), kThingPath, interface, member,
                                             &error, &text);
    std::string result = r < 0 ? "error " + sd_error(error, r) : text;
    std::free(text);
    sd_bus_error_free(&error);
    return result;
  };
  EXPECT_EQ(property(kThing, "Name"), "Thing & co");
  EXPECT_EQ(property(kThing, "Nothing"), "error org.freedesktop.DBus.Error.UnknownProperty");
  EXPECT_EQ(property("org.example.Other", "Name"),
            "error org.freedesktop.DBus.Error.UnknownInterface");
  {
    LogCapture log(log::Level::Warn);
    // The wrong type is not sent: the peer gets a general error, and the cause goes to the log on
    // the serving side.
    EXPECT_EQ(property("org.example.Broken", "Number"), "error org.freedesktop.DBus.Error.Failed");
    EXPECT_TRUE(
        log.contains("the property org.example.Broken.Number gave a value of type s, not i"));
  }
  sd_bus_error error{};
  EXPECT_LT(sd_bus_set_property(peer, name.c_str(), kThingPath, kThing, "Name", &error, "s", "new"),
            0);
  EXPECT_STREQ(error.name, "org.freedesktop.DBus.Error.PropertyReadOnly");
  sd_bus_error_free(&error);

  const std::string xml = call(kThingPath, "org.freedesktop.DBus.Introspectable", "Introspect", "");
  EXPECT_NE(xml.find("<interface name=\"org.example.Thing\"><method name=\"Add\"/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<interface name=\"org.freedesktop.DBus.Properties\">"), std::string::npos)
      << xml;
  // Tools walk the tree from the root.
  EXPECT_NE(call("/", "org.freedesktop.DBus.Introspectable", "Introspect", "")
                .find("<node name=\"org\"/>"),
            std::string::npos);
  // Nothing is served at /org/example itself. It exists only as a step on the way to Thing, and
  // introspection still has to list the child.
  EXPECT_NE(call("/org/example", "org.freedesktop.DBus.Introspectable", "Introspect", "")
                .find("<node name=\"Thing\"/>"),
            std::string::npos);
  sd_bus_flush_close_unref(peer);

  // libdbus's reading of a whole GetAll answer.
  const std::string command = "dbus-send --bus=" + bus_.address() +
                              " --print-reply --dest=" + name + " " + kThingPath +
                              " org.freedesktop.DBus.Properties.GetAll string:" + kThing + " 2>&1";
  std::string printed;
  // This reads in the test's thread until the command ends, which works because the object is
  // served from another thread. The command's error output is merged in, so a failed run explains
  // itself in the message below.
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, out) != nullptr) printed += chunk;
    ::pclose(out);
  }
  EXPECT_NE(printed.find("string \"Thing & co\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("int32 3"), std::string::npos) << printed;
}

TEST_F(ConnectionTest, SignalsAreHeardOnlyByTheirMatch) {
  auto listener = open_or_fail(bus_.address());
  auto speaker = open_or_fail(bus_.address());
  ASSERT_TRUE(listener && speaker);
  // All three matches write to one list, so it shows both which match took a signal and in what
  // order.
  std::vector<std::string> heard;
  ASSERT_TRUE(
      listener->add_match({.interface = kThing, .member = "Changed"},
                          [&](const Message& m) { heard.push_back("changed " + m.error_text()); }));
  // No member is given, so any signal of the interface counts, provided that it comes from the
  // speaker and from /only.
  ASSERT_TRUE(
      listener->add_match({.sender = speaker->unique_name(), .path = "/only", .interface = kThing},
                          [&](const Message& m) { heard.push_back("at /only " + m.member); }));
  // The tray's rule: only the watcher's name, of every name that changes owner.
  ASSERT_TRUE(
      listener->add_match({.sender = kBus,
                           .path = kBusPath,
                           .interface = kBus,
                           .member = "NameOwnerChanged",
                           .arg0 = "org.example.Watched"},
                          [&](const Message& m) { heard.push_back("owner " + m.error_text()); }));

  // "one" fits the first match alone; Other on /any fits none and leaves no trace. Other on /only
  // fits the second, and Changed on /only fits both, so "two" yields two entries in the order the
  // matches were added.
  ASSERT_TRUE(speaker->emit_signal("/any", kThing, "Changed", {Value("one")}));
  ASSERT_TRUE(speaker->emit_signal("/any", kThing, "Other"));
  ASSERT_TRUE(speaker->emit_signal("/only", kThing, "Other"));
  ASSERT_TRUE(speaker->emit_signal("/only", kThing, "Changed", {Value("two")}));
  // The bus announces this new owner too, but the name is not the arg0 asked for, so nothing is
  // heard.
  ASSERT_TRUE(speaker->request_name("org.example.Unwatched"));
  ASSERT_TRUE(speaker->request_name("org.example.Watched"));
  // Our own signal ends the wait: everything before it has come.
  ASSERT_TRUE(speaker->emit_signal("/any", kThing, "Changed", {Value("last")}));
  ASSERT_TRUE(pump(*listener, [&] { return !heard.empty() && heard.back() == "changed last"; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"changed one", "at /only Other", "changed two",
                                             "at /only Changed", "owner org.example.Watched",
                                             "changed last"}));
}

TEST_F(ConnectionTest, ABusThatGoesAwayFailsEveryCallWithoutCrashing) {
  auto c = open_or_fail(bus_.address());
  ASSERT_NE(c, nullptr);
  bool answered = false;
  // Left unanswered on purpose: nothing is processed until the bus has stopped, so a call is still
  // pending when the connection breaks.
  ASSERT_TRUE(
      c->call_async(Message::method_call(kBus, kBusPath, "org.freedesktop.DBus.Peer", "Ping"),
                    [&](Reply) { answered = true; }));
  bus_.stop();
  // The loss is noticed only while reading, so process() is repeated until it returns false.
  ASSERT_TRUE(eventually([&] { return !c->process(); }, 5s));
  EXPECT_FALSE(c->is_open());
  // Later calls, signals and waits on the closed connection must each report failure and return.
  auto call = c->call(Message::method_call(kBus, kBusPath, kBus, "ListNames"));
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().name, "");
  EXPECT_FALSE(c->emit_signal("/a", kThing, "Changed"));
  EXPECT_FALSE(c->wait());
}

TEST(ConnectionOpen, FailsClearlyWhereThereIsNoBusToTalkTo) {
  // One fake bus turns the authentication down and the other says nothing, so they fail at
  // different points of opening.
  FakeBus rejects(FakeBus::Auth::Rejects);
  FakeBus silent(FakeBus::Auth::Silent);
  // The errors are compared in full. A missing socket file and a missing abstract socket give
  // different system errors, because an abstract name has no file that could be absent.
  const struct {
    const char* what;
    std::string address;
    std::string error;
  } cases[] = {
      {"no socket", "unix:path=/nonexistent/bus", "No such file or directory"},
      {"no abstract socket", "unix:abstract=/nonexistent/ambrelle-bus", "Connection refused"},
      {"another transport", "tcp:host=127.0.0.1,port=1",
       "the bus address 'tcp:host=127.0.0.1,port=1' is of the tcp transport; only unix sockets are "
       "spoken here"},
      {"an empty address", "", "the bus address is empty"},
      {"a refused authentication", rejects.address(),
       "the bus refused our authentication (it offers: EXTERNAL)"},
      {"no answer", silent.address(), "the bus did not answer the authentication in time"},
  };
  for (const auto& c : cases) {
    const auto before = Connection::Clock::now();
    auto connection = Connection::open(c.address, 300ms);
    ASSERT_FALSE(connection) << c.what;
    EXPECT_EQ(connection.error(), c.error) << c.what;
    // The silent bus is the case that uses up the 300 ms; the others fail without waiting for the
    // limit.
    EXPECT_LT(Connection::Clock::now() - before, 2s) << c.what;
  }
  // A wake-up ends the wait for a bus that does not answer.
  FakeBus hung(FakeBus::Auth::Silent);
  // Starts at 1 and so is readable before open() begins: the wait ends at once, with no second
  // thread, although the limit is 20 s.
  const int wake = ::eventfd(1, EFD_CLOEXEC);
  auto interrupted = Connection::open(hung.address(), 20s, wake);
  ::close(wake);
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error(), Connection::kInterrupted);

  // Entries are tried in turn.
  testing::PrivateBus bus;
  // The first entry fails as in the table above, and open() goes on to the next. Its failure does
  // not show in the result.
  auto connection = Connection::open("unix:path=/nonexistent/bus;" + bus.address());
  ASSERT_TRUE(connection) << connection.error();
}

std::vector<std::uint8_t> signal_bytes(Endian endian, const std::string& text) {
  Message m = Message::signal("/fake", kThing, "Changed").append(Value(text));
  // Sender and serial are set by hand because no real bus handles this message: a bus would add
  // the sender, and a serial of zero is not valid.
  m.sender = ":1.1";
  m.serial = 5;
  return encode(m, endian).value();
}

TEST(ConnectionFromAFakeBus, ReadsBothByteOrdersAndMessagesInPieces) {
  // Each element is one write by the fake bus, so where a chunk ends need not be where a message
  // ends. The reader has to collect bytes until a message is whole and keep what follows it.
  std::vector<std::vector<std::uint8_t>> chunks = {signal_bytes(Endian::Big, "big")};
  // The next one a byte at a time, then two in one write.
  for (const std::uint8_t byte : signal_bytes(Endian::Little, "little")) chunks.push_back({byte});
  std::vector<std::uint8_t> two = signal_bytes(Endian::Big, "three");
  const auto four = signal_bytes(Endian::Little, "four");
  // Joins a big-endian and a little-endian message in one chunk: the byte order must be taken from
  // each message, not once for the connection.
  two.insert(two.end(), four.begin(), four.end());
  chunks.push_back(two);
  FakeBus bus(FakeBus::Auth::Welcomes, chunks);
  auto c = open_or_fail(bus.address());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->unique_name(), FakeBus::kClientName);
  std::vector<std::string> heard;
  ASSERT_TRUE(c->add_match({.interface = kThing},
                           [&](const Message& m) { heard.push_back(m.error_text()); }));
  // Four messages in all: one whole, one sent byte by byte and two sent together.
  ASSERT_TRUE(pump(*c, [&] { return heard.size() == 4; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"big", "little", "three", "four"}));
}

TEST(ConnectionFromAFakeBus, AMalformedMessageClosesTheConnectionWithItsReason) {
  std::vector<std::uint8_t> bad_text = signal_bytes(Endian::Little, "ok");
  // The body ends in 'o', 'k' and a NUL, so the third byte from the end is the 'o'. The lengths
  // stay right and only the text is wrong.
  bad_text[bad_text.size() - 3] = 0xFF;  // inside "ok"
  std::vector<std::uint8_t> huge = signal_bytes(Endian::Little, "x");
  // Bytes 4 to 7 hold the length of the body, least significant first, so these read as
  // 0x7FFFFFFF. The fake bus does not send that much: the message has to be refused by its stated
  // length, before the body is waited for.
  huge[4] = 0xFF, huge[5] = 0xFF, huge[6] = 0xFF, huge[7] = 0x7F;  // a body of 2 GiB
  // reason is the part of the log line inside the brackets. The row of 'x' bytes fails at the
  // first one, since 'x' is 0x78 and names no byte order.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"not UTF-8", bad_text, "its body: a string is not UTF-8 or holds a NUL byte"},
      {"over the size limit", huge, "it is larger than 128 MiB"},
      {"not a message at all", std::vector<std::uint8_t>(32, 'x'), "its byte order mark is 0x78"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A good signal goes first: it must still be delivered although the message behind it closes
    // the connection.
    FakeBus bus(FakeBus::Auth::Welcomes, {signal_bytes(Endian::Little, "before"), c.bytes});
    auto connection = open_or_fail(bus.address());
    ASSERT_NE(connection, nullptr);
    std::vector<std::string> heard;
    ASSERT_TRUE(connection->add_match({.interface = kThing},
                                      [&](const Message& m) { heard.push_back(m.error_text()); }));
    LogCapture log(log::Level::Warn);
    // When the connection closes, process() returns false and pump() tests its condition a last
    // time, which then holds.
    ASSERT_TRUE(pump(*connection, [&] { return !connection->is_open(); }));
    EXPECT_FALSE(connection->process());
    // Exactly one entry: nothing of the malformed message reaches a handler.
    EXPECT_EQ(heard, std::vector<std::string>{"before"});
    EXPECT_TRUE(log.contains(
        std::string("[ambrelle_lib::dbus][WARN] closing the connection to the bus: it sent a "
                    "malformed message (") +
        c.reason))
        << (log.lines().empty() ? "" : log.lines().front());
  }
}

}  // namespace
}  // namespace ambrelle::dbus
