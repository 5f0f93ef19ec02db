// The colour library's platform backend on Linux: the gamma tables of X11
// RandR CRTCs, driven by the shared logic of gamma_backend.cpp.
//
// One display per connected output that a CRTC shows (connection unknown
// counts as connected: analogue outputs may not tell). Its id comes from the
// output's EDID property by the rule both hardware libraries share (so a
// monitor keeps its id and settings on any connector), or from the output's
// name when there is no EDID; its name is the EDID's monitor name or the
// output's. Tables are the CRTC's own size.
//
// A Wayland session gets no colour: its Xwayland takes ramps that no screen
// shows.
//
// The connection also listens for RandR's change notifications: an output
// turned off, on or moved (or its EDID replaced) makes the next operation
// scan again, so a display that is gone answers NotFound instead of a write
// into a CRTC that shows nothing; with none, a scan asks the server nothing.
// When the X server goes away, every operation answers as if no display were
// attached, and the next one after the server is back connects again.
//
// The colour guard's reads can be timed by the server (timed_reads.hpp): the
// tables for its next check are asked for ahead, answered at the check's
// time, and read_guarded() takes them, but for a CRTC written too close to
// that time (the answer may predate the write). A server that answers them
// early, or not at all, shows that it does not keep the time: the guard then
// keeps its own, until the next connection.
//
// Threading: the colour worker only (see gamma_backend.hpp); the connections
// are this thread's own.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamma_backend.hpp"
#include "hw_display/edid.hpp"
#include "hw_display/fake_display_backend.hpp"
#include "no_color_backend.hpp"
#include "support/log.hpp"
#include "timed_reads.hpp"
// Last: Xlib's macros.
#include "x11/x11_runtime.hpp"

namespace hw_color {
namespace {

namespace x11 = ambrelle::x11;

constexpr ambrelle::log::Target kLog{"hw_color::platform_linux"};

constexpr GammaTexts kTexts{
    .log_target = "hw_color::platform_linux",
    .open_failed =
        "the X server went away before a display could be opened; it gets no colour "
        "control",
    .close_failed = "",
    .write_operation = "XRRSetCrtcGamma",
    .deviation_limit = 0,
};

// The EDID property holds the 128-byte base block and its extensions; the
// identity is in the base block.
constexpr long kEdidLongs = 128 / 4;

struct Crtc {
  RRCrtc id = 0;
  std::size_t size = 0;                // entries per channel; 0: the CRTC has no gamma table
  std::optional<std::uint64_t> timed;  // the sequence of its timed read, not taken yet
};

class RandrGammaDevices final : public GammaDevices {
 public:
  RandrGammaDevices(const x11::Api& api, std::unique_ptr<x11::Connection> connection)
      : api_(api), connection_(std::move(connection)) {
    listen();
  }

  const GammaTexts& texts() const override { return kTexts; }

  std::vector<GammaOutput> enumerate() override {
    if (!connected()) return {};
    drain();
    changed_ = false;
    Display* display = connection_->display();
    XRRScreenResources* resources = api_.XRRGetScreenResourcesCurrent(display, connection_->root());
    if (resources == nullptr) return {};

    std::vector<GammaOutput> outputs;
    std::vector<DisplayId> ids;
    for (int i = 0; i < resources->noutput; ++i) {
      XRROutputInfo* info = api_.XRRGetOutputInfo(display, resources, resources->outputs[i]);
      if (info == nullptr) continue;
      // Connected, or unknown (an analogue output that cannot tell), and shown.
      if (info->connection != RR_Disconnected && info->crtc != 0) {
        const std::string output_name(info->name, static_cast<std::size_t>(info->nameLen));
        GammaOutput output;
        output.device = output_name;
        output.native = info->crtc;
        auto identity = read_edid(resources->outputs[i]);
        output.id = identity ? hw_display::edid_display_id(*identity)
                             : hw_display::connector_display_id(output_name);
        const bool named = identity && !identity->monitor_name.empty();
        output.name = named ? identity->monitor_name : output_name;
        output.label = named ? output.name + " on " + output_name : output_name;
        ids.push_back(output.id);
        outputs.push_back(std::move(output));
      }
      api_.XRRFreeOutputInfo(info);
    }
    api_.XRRFreeScreenResources(resources);

    hw_display::make_ids_distinct(ids);
    for (std::size_t i = 0; i < outputs.size(); ++i) outputs[i].id = ids[i];
    return outputs;
  }

  // RandR notifies every output and CRTC change; without a connection
  // changed() says so.
  bool tells_changes() const override { return true; }

  bool changed() override {
    if (connection_ == nullptr || connection_->lost()) return true;
    drain();
    return changed_ || connection_->lost();
  }

  // Xlib queues the events that came before a reply while it reads the
  // reply; a timed read's reply came on the other connection, and this one
  // is read for them.
  bool changed_as_told() override {
    if (connection_ == nullptr || connection_->lost()) return true;
    drain(read_timed_ ? QueuedAfterReading : QueuedAlready);
    return changed_;
  }

  Context open(const GammaOutput& output) override {
    if (!usable()) return nullptr;
    Crtc& crtc = *crtcs_.emplace_back(std::make_unique<Crtc>());
    crtc.id = output.native;
    const int size = api_.XRRGetCrtcGammaSize(connection_->display(), crtc.id);
    crtc.size = size > 0 ? static_cast<std::size_t>(size) : 0;
    return &crtc;
  }

  bool close(Context context) override {
    drop_timed(*static_cast<Crtc*>(context));
    std::erase_if(crtcs_, [&](const auto& crtc) { return crtc.get() == context; });
    return true;
  }

  std::size_t table_size(Context context) override { return static_cast<Crtc*>(context)->size; }

  std::optional<GammaTable> read_guarded(Context context) override {
    Crtc& crtc = *static_cast<Crtc*>(context);
    if (crtc.timed && usable()) {
      const std::uint64_t sequence = *std::exchange(crtc.timed, std::nullopt);
      if (auto table = timed_->take_gamma(sequence, crtc.size, *timed_for_ + kLateAnswer)) {
        read_timed_ = true;
        return table;
      }
      stop_timing("a timed read went unanswered");
    }
    return read_table(context);
  }

  std::optional<GammaTable> read_table(Context context) override {
    const Crtc& crtc = *static_cast<Crtc*>(context);
    read_timed_ = false;
    if (crtc.size == 0 || !usable()) return std::nullopt;
    XRRCrtcGamma* gamma = api_.XRRGetCrtcGamma(connection_->display(), crtc.id);
    if (gamma == nullptr) return std::nullopt;
    std::optional<GammaTable> table;
    if (gamma->size > 0 && !connection_->lost()) {
      const auto size = static_cast<std::size_t>(gamma->size);
      table = GammaTable{size, {}};
      table->entries.reserve(3 * size);
      for (const unsigned short* channel : {gamma->red, gamma->green, gamma->blue}) {
        table->entries.insert(table->entries.end(), channel, channel + size);
      }
    }
    api_.XRRFreeGamma(gamma);
    return table;
  }

  bool write_table(Context context, const GammaTable& table) override {
    Crtc& crtc = *static_cast<Crtc*>(context);
    if (crtc.size == 0 || table.size != crtc.size || !usable()) return false;
    XRRCrtcGamma* gamma = api_.XRRAllocGamma(static_cast<int>(crtc.size));
    if (gamma == nullptr) return false;
    std::copy(table.channel(0).begin(), table.channel(0).end(), gamma->red);
    std::copy(table.channel(1).begin(), table.channel(1).end(), gamma->green);
    std::copy(table.channel(2).begin(), table.channel(2).end(), gamma->blue);
    x11::ErrorTrap trap;
    api_.XRRSetCrtcGamma(connection_->display(), crtc.id, gamma);
    api_.XSync(connection_->display(), False);  // the server's answer, if it refuses
    api_.XRRFreeGamma(gamma);
    // Taken by the server well before the timed read's time, the write is
    // in that read's answer; later, it may not be.
    if (crtc.timed && std::chrono::steady_clock::now() >= *timed_for_ - kEarlyAnswer) {
      drop_timed(crtc);
    }
    return trap.errors() == 0 && !connection_->lost();
  }

  bool takes_tables(Context context) override { return static_cast<Crtc*>(context)->size > 0; }

  std::optional<int> time_reads(std::chrono::steady_clock::time_point due) override {
    if (timing_off_ || !usable()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (timed_ && timed_for_ == due) {
      if (timed_->broken()) {
        stop_timing("its connection broke");
        return std::nullopt;
      }
      // Each CRTC written since it was asked for is read again anyway;
      // with none left there is no answer to wait for.
      auto asked = std::find_if(crtcs_.begin(), crtcs_.end(),
                                [](const auto& crtc) { return crtc->timed.has_value(); });
      if (asked == crtcs_.end()) return std::nullopt;
      // A wake-up before the time: an answer that came early, or one
      // discarded, which the look drops.
      if (now < due - kEarlyAnswer && timed_->answered(*(*asked)->timed)) {
        stop_timing("it answered before the time");
        return std::nullopt;
      }
      return timed_->descriptor();
    }
    if (!timed_) {
      std::string why;
      timed_ = x11_timed::TimedReads::open(why);
      if (!timed_) {
        stop_timing(why);
        return std::nullopt;
      }
    }
    for (auto& crtc : crtcs_) drop_timed(*crtc);
    timed_->hold(std::chrono::ceil<std::chrono::milliseconds>(due - now));
    for (auto& crtc : crtcs_) {
      if (crtc->size > 0) crtc->timed = timed_->ask_gamma(static_cast<std::uint32_t>(crtc->id));
    }
    timed_->flush();
    timed_for_ = due;
    return timed_->descriptor();
  }

 private:
  bool usable() const { return connection_ != nullptr && !connection_->lost(); }

  // A usable connection, opening a new one when the last was lost.
  bool connected() {
    if (connection_ != nullptr && connection_->lost()) {
      kLog.warn("lost the X server; no colour until it is back");
      connection_.reset();
      // The next server may keep the time.
      stop_timing("");
      timing_off_ = false;
      lost_ = true;
    }
    if (connection_ != nullptr) return true;
    std::string why;
    connection_ = x11::Connection::open(api_, why);
    if (connection_ == nullptr) {
      kLog.debug("no colour for now: {}", why);
      return false;
    }
    listen();
    if (lost_) kLog.info("the X server is back; its displays take colour again");
    lost_ = false;
    return true;
  }

  void listen() {
    api_.XRRSelectInput(
        connection_->display(), connection_->root(),
        RRScreenChangeNotifyMask | RROutputChangeNotifyMask | RRCrtcChangeNotifyMask |
            RROutputPropertyNotifyMask);
  }

  // Takes the events that have arrived, without waiting (with QueuedAlready,
  // only those Xlib has read already); any RandR change makes the cache
  // stale.
  void drain(int mode = QueuedAfterReading) {
    Display* display = connection_->display();
    while (!connection_->lost() && api_.XEventsQueued(display, mode) > 0) {
      XEvent event;
      api_.XNextEvent(display, &event);
      api_.XRRUpdateConfiguration(&event);
      const int kind = event.type - connection_->event_base();
      if (kind == RRScreenChangeNotify || kind == RRNotify) changed_ = true;
    }
  }

  // An answer that has come is read and dropped now, so that its bytes do
  // not wake the next wait; one still to come is dropped when it does.
  void drop_timed(Crtc& crtc) {
    if (!crtc.timed) return;
    const std::uint64_t sequence = *std::exchange(crtc.timed, std::nullopt);
    if (!timed_->answered(sequence)) timed_->discard(sequence);
  }

  // Keeps the guard's time here from now on, for the reason given (none:
  // quietly, the connection being gone).
  void stop_timing(std::string_view why) {
    if (!why.empty()) {
      kLog.debug(
          "the X server does not time the colour guard's reads ({}); the guard keeps its "
          "own time",
          why);
    }
    for (auto& crtc : crtcs_) crtc->timed.reset();
    timed_.reset();
    timed_for_.reset();
    timing_off_ = true;
  }

  std::optional<hw_display::EdidIdentity> read_edid(RROutput output) {
    Display* display = connection_->display();
    const Atom edid = api_.XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    if (edid == None) return std::nullopt;  // no output of this server has one
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    x11::ErrorTrap trap;
    const int status =
        api_.XRRGetOutputProperty(display, output, edid, 0, kEdidLongs, False, False,
                                  AnyPropertyType, &type, &format, &count, &after, &data);
    std::optional<hw_display::EdidIdentity> identity;
    if (status == Success && data != nullptr && format == 8) {
      identity = hw_display::parse_edid(std::span<const std::uint8_t>(data, count));
    }
    if (data != nullptr) api_.XFree(data);
    return identity;
  }

  const x11::Api& api_;
  std::unique_ptr<x11::Connection> connection_;  // null while no server answers
  std::vector<std::unique_ptr<Crtc>> crtcs_;     // the open contexts
  bool changed_ = false;  // a RandR change arrived since the last enumerate()
  bool lost_ = false;     // the server went away and has not answered since
  // The guard's timed reads: their connection, opened at the first; the
  // time they are answered at; whether the server showed it cannot time
  // them; whether the last read took a timed answer.
  std::unique_ptr<x11_timed::TimedReads> timed_;
  std::optional<std::chrono::steady_clock::time_point> timed_for_;
  bool timing_off_ = false;
  bool read_timed_ = false;
};

}  // namespace

std::unique_ptr<ColorBackend> make_platform_backend(bool trust_card_ramp) {
  // Without a display the X libraries are not even loaded. In a Wayland
  // session DISPLAY names Xwayland, which takes gamma ramps without showing
  // them on any screen: a colour that would be reported applied and never
  // seen.
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string why = "DISPLAY is not set";
  const x11::Api* api = nullptr;
  std::unique_ptr<x11::Connection> connection;
  if (wayland != nullptr && *wayland != '\0') {
    why = "this is a Wayland session, whose screens X11 gamma ramps do not reach";
  } else if (display != nullptr && *display != '\0' && (api = x11::load(why)) != nullptr) {
    connection = x11::Connection::open(*api, why);
  }
  if (connection == nullptr) {
    kLog.warn(
        "no screen colour without an X server with RandR ({}), so no display will take a colour "
        "(Wayland sessions are not supported); set {} to try the program with simulated colour",
        why, hw_display::kFakeDisplaysVariable);
    return no_color_backend();
  }
  kLog.debug("screen colour through X11 RandR on {}", display);
  return std::make_unique<GammaRampBackend>(
      std::make_unique<RandrGammaDevices>(*api, std::move(connection)), trust_card_ramp);
}

}  // namespace hw_color
