#pragma once
// X servers of a test's own, so that a test may switch their outputs off, set
// their gamma tables and kill them without touching anyone's desktop:
// - Xvfb (-noreset): one output, "screen", whose gamma table starts all zero;
// - Xorg with the dummy driver: outputs DUMMY0 to DUMMY15, DUMMY0 shown, the
//   others switched on with xrandr.
// Also the view of a CRTC's gamma table from another client, as the card
// holds it, and xrandr on the server. Linux only; links libX11 and libXrandr.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hw_color/gamma_table.hpp"
#include "testing/temp_dir.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace hw_color::testing {

class XServer {
 public:
  enum class Kind { Xvfb, XorgDummy };

  // A started server, or nothing when it would not start (`why` says what).
  static std::unique_ptr<XServer> start(Kind kind, std::string& why,
                                        std::optional<int> number = std::nullopt) {
    std::unique_ptr<XServer> server(new XServer(kind));
    if (!server->launch(number, why)) return nullptr;
    return server;
  }
  ~XServer() { kill(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  int number() const { return number_; }
  std::string display() const { return ":" + std::to_string(number_); }

  // As a crash would: no goodbye to its clients; reaped, so that the next
  // server may take its number.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // A new server of the same kind on the same display.
  bool restart(std::string& why) {
    kill();
    return launch(number_, why);
  }

 private:
  explicit XServer(Kind kind) : kind_(kind) {}

  bool launch(std::optional<int> number, std::string& why) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const std::string fd = std::to_string(ready[1]);
    const std::string name = number ? ":" + std::to_string(*number) : "";
    const std::string config = (dir_ / "xorg.conf").string();
    const std::string config_dir = (dir_ / "conf.d").string();
    const std::string log = (dir_ / "xorg.log").string();
    std::vector<std::string> args;
    if (kind_ == Kind::Xvfb) {
      args = {"/usr/bin/Xvfb", "-screen", "0", "1920x1080x24"};
    } else {
      if (!std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so")) {
        why = "no dummy driver (xserver-xorg-video-dummy)";
        return false;
      }
      std::filesystem::create_directories(config_dir);
      write_config(config);
      args = {"/usr/lib/xorg/Xorg", "-config", config,        "-configdir", config_dir,
              "-logfile",           log,       "-novtswitch", "-sharevts"};
    }
    if (number) args.push_back(name);
    for (const char* arg : {"-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp"}) {
      args.emplace_back(arg);
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int quiet = ::open("/dev/null", O_WRONLY);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(quiet);
    ::close(ready[1]);
    // The server writes its display number once it accepts clients.
    std::string text;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') text += c;
    ::close(ready[0]);
    if (text.empty()) {
      why = std::string(argv[0]) + " would not start";
      kill();
      return false;
    }
    number_ = std::stoi(text);
    return true;
  }

  static void write_config(const std::string& file) {
    ambrelle::testing::write_text(file, R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1024x768"
    Virtual 4096 1024
  EndSubSection
EndSection
)");
  }

  Kind kind_;
  ambrelle::testing::TempDir dir_;
  pid_t pid_ = -1;
  int number_ = -1;
};

// Another client of the server: what the card shows, written behind the
// backend's back, and the EDIDs of the outputs.
class Card {
 public:
  explicit Card(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~Card() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The CRTC showing `output`; 0 when none does.
  RRCrtc crtc_of(const std::string& output) {
    RRCrtc crtc = 0;
    for_output(output, [&](RROutput, XRROutputInfo* info) { crtc = info->crtc; });
    return crtc;
  }

  std::optional<GammaTable> table(const std::string& output) {
    const RRCrtc crtc = crtc_of(output);
    if (crtc == 0) return std::nullopt;
    XRRCrtcGamma* gamma = XRRGetCrtcGamma(display_, crtc);
    if (gamma == nullptr) return std::nullopt;
    GammaTable table{static_cast<std::size_t>(gamma->size), {}};
    for (unsigned short* channel : {gamma->red, gamma->green, gamma->blue}) {
      table.entries.insert(table.entries.end(), channel, channel + gamma->size);
    }
    XRRFreeGamma(gamma);
    return table;
  }

  // Writes `ramp` into the output's CRTC, as another program would.
  void write(const std::string& output, const Ramp& ramp) {
    const RRCrtc crtc = crtc_of(output);
    const int size = XRRGetCrtcGammaSize(display_, crtc);
    const GammaTable table = resample(ramp, static_cast<std::size_t>(size));
    XRRCrtcGamma* gamma = XRRAllocGamma(size);
    std::copy(table.channel(0).begin(), table.channel(0).end(), gamma->red);
    std::copy(table.channel(1).begin(), table.channel(1).end(), gamma->green);
    std::copy(table.channel(2).begin(), table.channel(2).end(), gamma->blue);
    XRRSetCrtcGamma(display_, crtc, gamma);
    XRRFreeGamma(gamma);
    XSync(display_, False);
  }

  // Gives `output` an EDID property with these bytes; none when empty.
  void set_edid(const std::string& output, const std::vector<std::uint8_t>& bytes) {
    const Atom edid = XInternAtom(display_, RR_PROPERTY_RANDR_EDID, False);
    for_output(output, [&](RROutput id, XRROutputInfo*) {
      if (bytes.empty()) {
        XRRDeleteOutputProperty(display_, id, edid);
      } else {
        XRRChangeOutputProperty(display_, id, edid, XA_INTEGER, 8, PropModeReplace, bytes.data(),
                                static_cast<int>(bytes.size()));
      }
    });
    XSync(display_, False);
  }

 private:
  template <typename Use>
  void for_output(const std::string& output, Use use) {
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
    if (resources == nullptr) return;
    for (int i = 0; i < resources->noutput; ++i) {
      XRROutputInfo* info = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
      if (info == nullptr) continue;
      if (output == std::string(info->name, static_cast<std::size_t>(info->nameLen))) {
        use(resources->outputs[i], info);
      }
      XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
  }

  Display* display_;
};

// xrandr with these arguments on `display`; its exit code.
inline int xrandr(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), {"xrandr", "-display", display});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int quiet = ::open("/dev/null", O_WRONLY);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execvp("xrandr", argv.data());
    ::_exit(127);
  }
  ::close(quiet);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace hw_color::testing
