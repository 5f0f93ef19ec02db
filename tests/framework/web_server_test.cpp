// The simulated desktop's server, running: the requests a foreign page or
// another local user could make are refused and reach nothing; the page and
// the document get what they need. The client side uses Boost.Beast.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/web/beast.hpp"
#include "framework/web/web_framework.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle::web {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the web framework on a loopback port and talks to it as a browser would, over HTTP and
// WebSockets. The framework's loop has a thread of its own; what it tells the program lands in
// Seen, where the test thread waits for it under one mutex. The desktop socket carries pictures
// out and tray, wheel and focus input in, while a bridge socket carries the commands, replies and
// events of one window. SetUp hands the token below to the framework, and the tests repeat it in
// the targets that should be let in.
constexpr const char* kToken = "5eed5eed5eed5eed";

// What the program heard of the framework, from whichever thread it came on.
struct Seen final : FrameworkEvents {
  void on_command(Invocation call) override {
    // The call is stored unanswered; a test resolves or rejects it later, from its own thread.
    record([&] { calls.push_back(std::move(call)); });
  }
  void on_window_event(const std::string& label, WindowEvent event) override {
    record([&] { events.emplace_back(label, event); });
  }
  void on_exit(int code) override {
    record([&] { exit_code = code; });
  }
  void on_tray_click(TrayClick click) override {
    record([&] { clicks.push_back(click); });
  }
  void on_tray_scroll(int notches) override {
    record([&] { scrolls.push_back(notches); });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Invocation> calls;
  std::vector<TrayClick> clicks;
  std::vector<int> scrolls;
  std::vector<std::pair<std::string, WindowEvent>> events;
  std::optional<int> exit_code;

  template <typename F>
  void record(F&& f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    changed.notify_all();
  }
  // The predicate runs with the mutex held: it may read the fields directly but must not lock. The
  // mutex is free again on return, so a test locks once more before it reads. False means ten
  // seconds passed without the condition becoming true.
  template <typename P>
  bool wait_for(P&& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, done);
  }
};

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WebOptions options;
    options.token = kToken;
    options.print_address = false;
    // In the temporary folder, so that switching autostart on leaves the user's own autostart
    // entries alone.
    options.autostart_entry = dir / "app.ambrelle.desktop";
    options.executable = "/opt/ambrelle/ambrelle";
    auto made = make_web_framework(seen, std::move(options));
    ASSERT_TRUE(made) << made.error();
    framework = std::move(*made);
    port = framework->port();
    host = "127.0.0.1:" + std::to_string(port);
    std::promise<void> ready;
    auto started = ready.get_future();
    // run keeps its thread until exit, so it gets one of its own. The promise holds SetUp back
    // until both windows have been asked for, and no test body starts earlier. The panel is
    // created first, and the desktop page test counts on finding it at index 0 of the picture.
    loop = std::thread([this, &ready] {
      exit_code = framework->run([&] {
        WindowOptions panel;
        panel.label = "panel";
        panel.route = "#/panel";
        panel.width = 360;
        panel.height = 220;
        (void)framework->create_window(panel);
        panel.label = "settings";
        panel.route = "#/settings";
        (void)framework->create_window(panel);
        ready.set_value();
      });
    });
    started.wait();
  }

  void TearDown() override {
    // Not joinable when SetUp stopped before starting the loop, or when the exit test has joined
    // it already. A thread still joinable at its destruction would terminate the whole test
    // program.
    if (loop.joinable()) {
      (void)framework->request_exit(0);
      loop.join();
    }
  }

  struct Answer {
    unsigned status = 0;
    std::string body;
    std::string policy;
  };

  Answer get(const std::string& target, const std::string& host_header,
             std::optional<std::string> origin = {}, http::verb verb = http::verb::get,
             bool upgrade = false) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    // The connection goes to the loopback address whatever host_header says, which is how a
    // request under a foreign host name is made without any name lookup.
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, host_header);
    if (origin) request.set(http::field::origin, *origin);
    // A WebSocket handshake sent as an ordinary request, so that the status of a refusal can be
    // read from the answer.
    if (upgrade) {
      request.set(http::field::connection, "Upgrade");
      request.set(http::field::upgrade, "websocket");
      request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
      request.set(http::field::sec_websocket_version, "13");
    }
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The answer to HEAD may announce a length but carries no body; without this the parser would
    // wait for bytes that do not come.
    parser.skip(verb == http::verb::head);
    http::read(stream, buffer, parser);
    const auto& response = parser.get();
    const auto policy = response.find("Content-Security-Policy");
    return {response.result_int(), response.body(),
            policy == response.end() ? std::string() : std::string(policy->value())};
  }

  // A WebSocket client; `opened` false when the handshake was refused.
  struct Socket {
    net::io_context ioc;
    // Built on ioc, which is therefore declared first and destroyed last. The calls on the stream
    // are synchronous, so nobody has to run ioc.
    websocket::stream<tcp::socket> ws{ioc};
    bool opened = false;

    void send(const json& message) { ws.write(net::buffer(message.dump())); }
    json receive() {
      beast::flat_buffer buffer;
      ws.read(buffer);
      return json::parse(beast::buffers_to_string(buffer.data()));
    }
    // The next message of `kind`, skipping others.
    json receive(const std::string& kind) {
      // Skipped messages are gone, so a test must ask for kinds in the order they arrive. The
      // reads have no time limit: a message that never comes blocks here.
      for (;;) {
        json m = receive();
        if (m["kind"] == kind) return m;
      }
    }
  };

  std::unique_ptr<Socket> open_socket(const std::string& target, const std::string& host_header,
                                      std::optional<std::string> origin) {
    // On the heap because an io_context can be neither copied nor moved.
    auto socket = std::make_unique<Socket>();
    socket->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // Must be set before the handshake, whose request it changes. With no origin given, the field
    // is left out altogether.
    socket->ws.set_option(
        websocket::stream_base::decorator([origin](websocket::request_type& request) {
          if (origin) request.set(http::field::origin, *origin);
        }));
    websocket::response_type response;
    beast::error_code error;
    // Any answer other than a completed upgrade comes back as an error, not an exception, and
    // becomes opened = false.
    socket->ws.handshake(response, host_header, target, error);
    socket->opened = !error;
    return socket;
  }

  std::string same_origin() const { return "http://" + host; }

  testing::TempDir dir;
  // The framework is given a reference to this, so it is declared before the framework and
  // outlives it.
  Seen seen;
  std::unique_ptr<WebFramework> framework;
  std::thread loop;
  // Written by the loop's thread when run returns; read it only after joining that thread.
  int exit_code = -1;
  unsigned short port = 0;
  std::string host;
};

TEST_F(WebServerTest, RefusesForeignRequestsWith403) {
  const std::string token = std::string("token=") + kToken;
  struct Case {
    const char* what;
    std::string target;
    std::string host;
    std::optional<std::string> origin;
    http::verb verb = http::verb::get;
  };
  // Each case breaks one rule and keeps the others, so a failure names its cause: the wrong token
  // differs in its last digit alone, and the foreign hosts come with the right token and port.
  const std::vector<Case> cases{
      {"no token", "/", host, {}},
      {"no token for the document", "/index.html?window=panel", host, {}},
      {"wrong token", "/?token=5eed5eed5eed5eee", host, {}},
      {"foreign host", "/?" + token, "evil.example:" + std::to_string(port), {}},
      {"rebinding host", "/?" + token, "127.0.0.1.nip.io:" + std::to_string(port), {}},
      {"foreign origin", "/app.js?" + token, host, "http://evil.example"},
      {"post", "/?" + token, host, same_origin(), http::verb::post},
  };
  for (const Case& c : cases) {
    const Answer answer = get(c.target, c.host, c.origin, c.verb);
    EXPECT_EQ(answer.status, 403u) << c.what;
    // The body is the same in every case, so the answer does not tell which check refused the
    // request.
    EXPECT_EQ(answer.body, "forbidden\n") << c.what;
  }
}

TEST_F(WebServerTest, RefusedSocketsReachNothing) {
  const std::string bridge = std::string("/bridge?window=panel&token=") + kToken;
  const std::string desktop = std::string("/desktop?token=") + kToken;
  // In turn: no origin at all, a foreign origin, an origin that names this machine differently
  // from the Host field, a wrong token with all else right, and a Host and origin that agree with
  // each other but on a foreign name. The last shows that comparing the two fields is not enough.
  for (auto& [target, host_header, origin] :
       std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>{
           {bridge, host, std::nullopt},
           {bridge, host, "http://evil.example"},
           {desktop, host, "http://localhost:" + std::to_string(port)},
           {"/desktop?token=wrong", host, same_origin()},
           {desktop, "evil.example:" + std::to_string(port),
            "http://evil.example:" + std::to_string(port)},
       }) {
    EXPECT_FALSE(open_socket(target, host_header, origin)->opened)
        << target << " from " << origin.value_or("-");
    EXPECT_EQ(get(target, host_header, origin, http::verb::get, true).status, 403u) << target;
  }
  // A good socket proves the loop is alive; nothing reached the program before.
  auto page = open_socket(desktop, host, same_origin());
  ASSERT_TRUE(page->opened);
  page->send(
      {{"kind", "tray"}, {"button", "left"}, {"x", 1.0}, {"y", 2.0}});  // no tray icon yet: ignored
  auto document = open_socket(bridge, host, same_origin());
  ASSERT_TRUE(document->opened);
  document->send(
      {{"kind", "invoke"}, {"id", 1}, {"command", "get_state"}, {"args", json::object()}});
  ASSERT_TRUE(seen.wait_for([&] { return seen.calls.size() == 1; }));
  std::lock_guard lock(seen.mutex);
  EXPECT_TRUE(seen.clicks.empty());
  EXPECT_TRUE(seen.events.empty());
}

TEST_F(WebServerTest, ServesThePagesWithTheTokenOnTheirLinksAndAPolicy) {
  const std::string token = std::string("token=") + kToken;
  const Answer desktop = get("/?" + token, host);
  EXPECT_EQ(desktop.status, 200u);
  // The page's links repeat the token, so the browser's follow-up requests for scripts and styles
  // carry it as well.
  EXPECT_NE(desktop.body.find("desktop.js?" + token), std::string::npos);
  EXPECT_NE(desktop.policy.find("connect-src ws://" + host), std::string::npos);

  const Answer document =
      get("/index.html?window=panel&" + token, "localhost:" + std::to_string(port));
  EXPECT_EQ(document.status, 200u);
  EXPECT_NE(document.body.find("app.js?" + token), std::string::npos);
  EXPECT_NE(document.body.find("app.css?" + token), std::string::npos);
  // The socket address follows the Host field of the request: asked for as localhost, the page may
  // connect to localhost, where the page above got 127.0.0.1. A fixed name would stop one of the
  // two from opening its socket.
  EXPECT_EQ(document.policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src ws://localhost:" +
                std::to_string(port) + "; frame-ancestors 'self'");
  EXPECT_EQ(get("/app.js?" + token, host, same_origin()).status, 200u);
  EXPECT_EQ(get("/nothing.txt?" + token, host).status, 404u);
  const Answer head = get("/app.css?" + token, host, std::nullopt, http::verb::head);
  EXPECT_EQ(head.status, 200u);
  EXPECT_TRUE(head.body.empty());
}

TEST_F(WebServerTest, CommandsGoToTheProgramAndRepliesComeBack) {
  auto document =
      open_socket(std::string("/bridge?window=panel&token=") + kToken, host, same_origin());
  ASSERT_TRUE(document->opened);
  document->send(
      {{"kind", "invoke"}, {"id", 7}, {"command", "fit_window"}, {"args", {{"height", 300}}}});
  // Has no args; the program is handed an empty object for them, as checked below.
  document->send({{"kind", "invoke"}, {"id", 8}, {"command", "nope"}});
  document->send({{"kind", "invoke"}, {"id", 9}, {"command", "odd"}});
  document->send({{"kind", "invoke"}, {"command", "no id"}});
  // Four messages were sent but three calls are expected: the one without an id is not passed on,
  // as no reply could name it.
  ASSERT_TRUE(seen.wait_for([&] { return seen.calls.size() == 3; }));
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.calls[0].window, "panel");
    EXPECT_EQ(seen.calls[0].command, "fit_window");
    EXPECT_EQ(json::parse(seen.calls[0].args), json({{"height", 300}}));
    EXPECT_EQ(seen.calls[1].args, "{}");
    seen.calls[0].resolve(R"({"applied":300.0})");
    seen.calls[0].resolve("1");  // a second answer is dropped
    seen.calls[1].reject("unknown command nope");
    // The program hands over text, which is checked before it goes out: text that does not parse
    // turns the success into an error reply.
    seen.calls[2].resolve("not json");
  }
  EXPECT_EQ(document->receive("reply"),
            json::parse(R"({"kind":"reply","id":7,"ok":true,"value":{"applied":300.0}})"));
  // Also proves that the second answer to call 7 was dropped, since it would have arrived here
  // ahead of the reply to 8.
  EXPECT_EQ(document->receive("reply"),
            json::parse(R"({"kind":"reply","id":8,"ok":false,"error":"unknown command nope"})"));
  EXPECT_EQ(document->receive("reply"),
            json::parse(R"({"kind":"reply","id":9,"ok":false,"error":"the answer was not JSON"})"));
}

TEST_F(WebServerTest, EventsReachTheirWindowsOnly) {
  auto panel =
      open_socket(std::string("/bridge?window=panel&token=") + kToken, host, same_origin());
  auto settings =
      open_socket(std::string("/bridge?window=settings&token=") + kToken, host, same_origin());
  ASSERT_TRUE(panel->opened && settings->opened);
  // The sockets are registered once a round trip has been through the loop.
  for (auto* s : {panel.get(), settings.get()})
    s->send({{"kind", "invoke"}, {"id", 1}, {"command", "ping"}});
  ASSERT_TRUE(seen.wait_for([&] { return seen.calls.size() == 2; }));
  // Sent to one window, then the next event to all. The settings document must see both in that
  // order.
  ASSERT_TRUE(framework->window("settings")->emit("lumo://settings-section", R"("location")"));
  framework->emit_all("lumo://state", R"({"now":1})");
  EXPECT_EQ(
      settings->receive("event"),
      json::parse(R"({"kind":"event","event":"lumo://settings-section","payload":"location"})"));
  EXPECT_EQ(settings->receive("event")["event"], "lumo://state");
  // receive skips other kinds but no events, so the state event being the panel's first shows that
  // the settings event never went there.
  EXPECT_EQ(panel->receive("event"),
            json::parse(R"({"kind":"event","event":"lumo://state","payload":{"now":1}})"));
}

TEST_F(WebServerTest, TheDesktopPageDrawsAndReportsClicksAndFocus) {
  ASSERT_TRUE(framework->create_tray("ambrelle", Image{1, 1, {1, 2, 3, 4}}, "Ambrelle"));
  auto page = open_socket(std::string("/desktop?token=") + kToken, host, same_origin());
  ASSERT_TRUE(page->opened);
  // The tray was created before this page connected, so the icon has to be sent to a newcomer and
  // not just when it changes.
  const json icon = page->receive("icon");
  // The single pixel's bytes 1, 2, 3, 4 in base64: the first three give AQID, the last BA==.
  EXPECT_EQ(icon["rgba"], "AQIDBA==");
  json picture = page->receive("desktop");
  EXPECT_EQ(picture["tray"]["tooltip"], "Ambrelle");
  ASSERT_EQ(picture["windows"].size(), 2u);

  auto panel = framework->window("panel");
  ASSERT_TRUE(panel->show());
  ASSERT_TRUE(panel->focus());
  ASSERT_TRUE(panel->set_position(20, 30));
  // The three calls may show up in separate pictures, so earlier ones are read and passed over
  // until one has all three changes.
  for (;;) {
    picture = page->receive("desktop");
    const json& w = picture["windows"][0];
    if (w["visible"] == true && w["focused"] == true && w["rect"]["x"] == 20) break;
  }

  // What the page sends is checked member by member: ill-formed members
  // are dropped, never thrown on.
  page->send({{"kind", "tray"}, {"button", 1}, {"x", "far"}, {"y", json::array()}});
  page->send({{"kind", "wheel"}, {"notches", "up"}});
  page->send({{"kind", "wheel"}, {"notches", 0.5}});
  page->send({{"kind", "activate"}, {"window", 7}});
  // The well-formed messages follow the ill-formed ones on the same socket. Once the blur has had
  // its effect, the bad ones have been dealt with, and the exact counts below can tell whether one
  // slipped through.
  page->send({{"kind", "wheel"}, {"notches", -2}});
  page->send({{"kind", "tray"}, {"button", "right"}, {"x", 1800.5}, {"y", 1050}});
  page->send({{"kind", "blur"}});
  ASSERT_TRUE(seen.wait_for([&] { return !seen.clicks.empty() && !seen.events.empty(); }));
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.scrolls, std::vector<int>{-2});
    ASSERT_EQ(seen.clicks.size(), 1u);
    EXPECT_EQ(seen.clicks[0].button, MouseButton::Right);
    EXPECT_EQ(seen.clicks[0].position, (Point{1800.5, 1050}));
    // The blur message names no window; the loss is reported for the panel because it was focused
    // above.
    EXPECT_EQ(seen.events[0],
              (std::pair<std::string, WindowEvent>{"panel", WindowEvent::FocusLost}));
  }

  // The document's own close button asks; the framework does not close.
  auto document =
      open_socket(std::string("/bridge?window=settings&token=") + kToken, host, same_origin());
  document->send({{"kind", "window"}, {"op", "close"}});
  ASSERT_TRUE(seen.wait_for([&] { return seen.events.size() == 2; }));
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.events[1],
            (std::pair<std::string, WindowEvent>{"settings", WindowEvent::CloseRequested}));
  EXPECT_TRUE(framework->window("settings"));
}

TEST_F(WebServerTest, WindowsAndMonitorsBehaveAsAWindowManagerWould) {
  auto panel = framework->window("panel");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel, framework->window("panel"));
  EXPECT_FALSE(framework->window("menu"));
  EXPECT_EQ(*panel->visible(), false);
  // x = 3000 lies beyond the primary monitor's width of 1920, on a monitor with scale 1.5. Window
  // sizes are set in logical units and outer_size answers in physical ones: 360 x 220 becomes 540
  // x 330, and a height of 100 becomes 150.
  ASSERT_TRUE(panel->set_position(3000, 500));
  EXPECT_EQ(*panel->scale_factor(), 1.5);
  EXPECT_EQ(*panel->outer_size(), (Size{540, 330}));
  ASSERT_TRUE(panel->set_size(360, 100));
  EXPECT_EQ(*panel->outer_size(), (Size{540, 150}));
  EXPECT_EQ((*framework->monitor_from_point({4000, 10}))->name, "\\\\.\\DISPLAY2");
  // A point on no monitor is a successful answer that holds nothing, not an error: the star opens
  // the result, and the optional inside it is empty.
  EXPECT_EQ(*framework->monitor_from_point({-1, 10}), std::nullopt);
  EXPECT_EQ((*framework->primary_monitor())->work_area, (Rect{0, 0, 1920, 1032}));
  EXPECT_EQ(framework->tray_rect(), std::nullopt) << "no tray icon yet";

  WindowOptions number;
  number.label = "identify-1-1";
  number.width = 220;
  number.height = 220;
  auto made = framework->create_window(number);
  ASSERT_TRUE(made);
  // A label can be in use by one window at a time; the refused second attempt leaves three
  // windows, the two from SetUp and this one.
  EXPECT_FALSE(framework->create_window(number));
  EXPECT_EQ(framework->windows().size(), 3u);
  ASSERT_TRUE((*made)->close());
  // The handle outlives its window, and calls on it then fail instead of touching a window that is
  // gone.
  EXPECT_FALSE((*made)->show());
  EXPECT_FALSE(framework->window("identify-1-1"));
}

TEST_F(WebServerTest, AutostartWritesTheXdgEntry) {
  EXPECT_EQ(*framework->autostart_registered(), false);
  ASSERT_TRUE(framework->set_autostart(true));
  EXPECT_EQ(*framework->autostart_registered(), true);
  // The entry is made of the executable given in SetUp and the flag that marks a start by the
  // session.
  EXPECT_NE(testing::read_text(dir / "app.ambrelle.desktop")
                .find("Exec=/opt/ambrelle/ambrelle --autostart"),
            std::string::npos);
  ASSERT_TRUE(framework->set_autostart(false));
  EXPECT_EQ(*framework->autostart_registered(), false);
}

// The loop times what it is handed: work kept waiting by a stalled loop is
// reported once for the stall, and nothing is reported while it answers.
TEST_F(WebServerTest, ALoopThatKeepsItsWorkWaitingIsReportedOncePerStall) {
  ASSERT_TRUE(framework->times_its_loop());
  testing::LogCapture log(ambrelle::log::Level::Warn);
  std::promise<void> done;
  // Holds the loop for 600 ms while the two posts after it wait. Both are late, yet a single line
  // is expected, because the stall is counted and not the work it delayed.
  ASSERT_TRUE(framework->post([] { std::this_thread::sleep_for(600ms); }));
  ASSERT_TRUE(framework->post([] {}));
  ASSERT_TRUE(framework->post([&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  const auto reported = log.matching("[ambrelle_lib][WARN] the main thread took ");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("the tray icon and every window were unresponsive for that long"),
            std::string::npos);

  std::promise<void> answered;
  // Posted once the loop is free again, so it is answered promptly and the count stays at the one
  // line from before.
  ASSERT_TRUE(framework->post([&] { answered.set_value(); }));
  ASSERT_EQ(answered.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(log.matching("unresponsive").size(), 1u);
}

TEST_F(WebServerTest, ExitTellsTheProgramAndEndsTheLoopWithTheCode) {
  std::atomic<bool> ran{false};
  // Queued ahead of the exit request, so it must still run before the loop ends.
  EXPECT_TRUE(framework->post([&] { ran = true; }));
  ASSERT_TRUE(framework->request_exit(3));
  // After the join the loop's thread is gone, so exit_code and seen can be read without the lock,
  // and TearDown finds nothing left to join.
  loop.join();
  EXPECT_EQ(exit_code, 3);
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen.exit_code, 3);
  // With the loop ended, new work is refused with false rather than queued where nothing would run
  // it.
  EXPECT_FALSE(framework->post([] {}));
  EXPECT_FALSE(framework->request_exit(0));
}

}  // namespace
}  // namespace ambrelle::web
