/*
 * Writes a bus configuration into a fresh folder under /tmp, lets dbus-daemon fork itself off with
 * it, and reads the daemon's address and process number back through a pipe. A failed step leaves
 * the later fields at their defaults, which stop() and the destructor take to mean there is
 * nothing to end or remove.
 */
#include "testing/private_bus.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace ambrelle::testing {

PrivateBus::PrivateBus() {
  char folder[] = "/tmp/ambrelle-bus-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  const std::string config = folder_ + "/bus.conf";
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:dir="
      << folder_
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n";
  const std::string command =
      "dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1 --nopidfile";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return;
  char line[512];
  // The address comes first, then the pid, each on a line of its own.
  if (std::fgets(line, sizeof line, out) != nullptr)
    address_ = std::string(line).substr(0, std::strcspn(line, "\n"));
  if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
  ::pclose(out);
}

PrivateBus::~PrivateBus() {
  stop();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void PrivateBus::stop() {
  // kill with -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Forked off, the daemon is not our child: wait until it is gone, or a
  // zombie that whoever adopted it has not reaped yet.
  const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
  // At most 200 rounds of 5 ms, about a second.
  for (int i = 0; i < 200; ++i) {
    std::string text;
    std::getline(std::ifstream(stat), text);
    // The program name stands in parentheses and may itself hold one, so the state letter is
    // looked for after the last: "123 (dbus-daemon) Z 1" gives ") Z".
    const std::size_t state = text.rfind(')');
    if (text.empty() || (state != std::string::npos && text.compare(state, 3, ") Z") == 0)) break;
    ::usleep(5000);
  }
  pid_ = -1;
}

}  // namespace ambrelle::testing
