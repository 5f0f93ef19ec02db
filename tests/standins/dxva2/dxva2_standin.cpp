// A stand-in for dxva2.dll: the monitor configuration functions over
// simulated DDC/CI monitors, for tests and benchmarks under Wine (whose own
// dxva2 answers every call with "not implemented"). Built as dxva2.dll beside
// the executables and loaded with WINEDLLOVERRIDES=dxva2=n,b.
//
// The simulated monitors sit behind Wine's real monitor handles. The
// configuration is JSON, from the file that AMBRELLE_DXVA2_STANDIN names (read
// at the first call) or handed over by StandinConfigure:
//   {
//     "transaction_ms": 45,        // time each DDC/CI transaction takes
//     "status": "status.json",     // optional: rewritten after every call
//     "control": "control.json",   // optional: changes from another process
//     "monitors": [                // one list per HMONITOR, in enumeration order
//       [ { "description": "DELL U2720Q",
//           "vcp": { "16": {"min": 0, "current": 50, "max": 100},   // brightness
//                    "18": {"min": 0, "current": 75, "max": 100} }, // contrast
//           "fail_next": 0,        // transactions that fail before one goes through
//           "empty_next": 0 } ]    // reads that answer 0..0 first
//     ]
//   }
// A VCP code the monitor lacks fails every read and write of it.
//
// The control file lets a test in another process change the monitors while
// the program runs: at every call, when the file exists, the stand-in applies
// it and deletes it (so the test knows it was taken). It holds a list of
//   { "monitor": 0, "physical": 0,
//     "connected": false,          // unplugged: every transaction fails
//     "vcp": { "16": 100 } }       // current values, as a monitor that reset itself
//
// Counters: open physical-monitor handles and DDC/CI transactions (reads and
// writes; enumeration calls are not DDC/CI). Tests in the same process read
// them through the Standin* exports, others from the status file.
//
// Threading: every export takes one lock; a transaction sleeps while holding
// it, as one I2C bus would.

#include <windows.h>

#include <highlevelmonitorconfigurationapi.h>
#include <physicalmonitorenumerationapi.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

constexpr DWORD kBrightnessCode = 0x10;
constexpr DWORD kContrastCode = 0x12;

struct Vcp {
  DWORD minimum = 0;
  DWORD current = 0;
  DWORD maximum = 0;
};

struct Monitor {
  std::wstring description;
  std::map<DWORD, Vcp> vcp;
  int fail_next = 0;
  int empty_next = 0;
  bool connected = true;
  std::vector<std::pair<DWORD, DWORD>> writes;  // (code, value)
};

struct State {
  bool configured = false;
  DWORD transaction_ms = 45;
  std::string status_path;
  std::string control_path;
  std::vector<std::vector<Monitor>> monitors;  // [HMONITOR index][physical index]
  std::map<HANDLE, std::pair<int, int>> open;  // handle -> monitor
  std::uintptr_t next_handle = 0x5000;
  long transactions = 0;
};

std::mutex lock;
State state;  // guarded by lock

std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

void configure(const json& config) {
  state = State{};
  state.configured = true;
  state.transaction_ms = config.value("transaction_ms", 45u);
  state.status_path = config.value("status", std::string());
  state.control_path = config.value("control", std::string());
  for (const auto& list : config.value("monitors", json::array())) {
    auto& physicals = state.monitors.emplace_back();
    for (const auto& entry : list) {
      Monitor monitor;
      monitor.description = wide(entry.value("description", std::string("Generic PnP Monitor")));
      const json vcp = entry.value("vcp", json::object());
      for (const auto& [code, value] : vcp.items()) {
        monitor.vcp[static_cast<DWORD>(std::stoul(code, nullptr, 0))] =
            Vcp{value.value("min", 0u), value.value("current", 0u), value.value("max", 100u)};
      }
      monitor.fail_next = entry.value("fail_next", 0);
      monitor.empty_next = entry.value("empty_next", 0);
      physicals.push_back(std::move(monitor));
    }
  }
}

Monitor* monitor_at(int monitor, int physical) {
  if (monitor < 0 || static_cast<std::size_t>(monitor) >= state.monitors.size()) return nullptr;
  auto& list = state.monitors[static_cast<std::size_t>(monitor)];
  if (physical < 0 || static_cast<std::size_t>(physical) >= list.size()) return nullptr;
  return &list[static_cast<std::size_t>(physical)];
}

void apply_control() {
  if (state.control_path.empty() || GetFileAttributesA(state.control_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return;
  }
  json changes;
  {
    std::ifstream in(state.control_path);
    changes = json::parse(in, nullptr, false);
  }
  if (changes.is_discarded()) return;  // half written: taken at the next call
  for (const auto& change : changes) {
    Monitor* monitor = monitor_at(change.value("monitor", 0), change.value("physical", 0));
    if (monitor == nullptr) continue;
    if (change.contains("connected")) monitor->connected = change["connected"].get<bool>();
    auto vcp = change.find("vcp");
    if (vcp == change.end() || !vcp->is_object()) continue;
    for (auto it = vcp->begin(); it != vcp->end(); ++it) {
      monitor->vcp[static_cast<DWORD>(std::stoul(it.key(), nullptr, 0))].current = it->get<DWORD>();
    }
  }
  DeleteFileA(state.control_path.c_str());
}

// Reads AMBRELLE_DXVA2_STANDIN at the first call (no file, no monitors),
// then takes the control file's changes.
void ensure_configured() {
  if (!state.configured) {
    state.configured = true;
    const char* path = std::getenv("AMBRELLE_DXVA2_STANDIN");
    if (path != nullptr && *path != '\0') {
      std::ifstream in(path);
      json config = json::parse(in, nullptr, false);
      if (!config.is_discarded()) configure(config);
    }
  }
  apply_control();
}

void write_status() {
  if (state.status_path.empty()) return;
  json monitors = json::array();
  for (const auto& list : state.monitors) {
    json physicals = json::array();
    for (const auto& monitor : list) {
      json vcp = json::object();
      for (const auto& [code, value] : monitor.vcp) vcp[std::to_string(code)] = value.current;
      json writes = json::array();
      for (const auto& [code, value] : monitor.writes) writes.push_back({code, value});
      physicals.push_back({{"vcp", vcp}, {"writes", writes}});
    }
    monitors.push_back(physicals);
  }
  json status{{"open_handles", state.open.size()},
              {"transactions", state.transactions},
              {"monitors", monitors}};
  const std::string temporary = state.status_path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << status.dump();
  }
  MoveFileExA(temporary.c_str(), state.status_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  return TRUE;
}

int index_of(HMONITOR monitor) {
  std::vector<HMONITOR> all;
  EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&all));
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == monitor) return static_cast<int>(i);
  }
  return -1;
}

std::vector<Monitor>* physicals_of(HMONITOR monitor) {
  int index = index_of(monitor);
  if (index < 0) return nullptr;
  if (static_cast<std::size_t>(index) >= state.monitors.size()) {
    state.monitors.resize(static_cast<std::size_t>(index) + 1);
  }
  return &state.monitors[static_cast<std::size_t>(index)];
}

// One DDC/CI transaction on an open handle: takes its time, then yields the
// monitor if it answers, or sets the error and yields nothing.
Monitor* transact(HANDLE handle) {
  ++state.transactions;
  Sleep(state.transaction_ms);
  auto it = state.open.find(handle);
  if (it == state.open.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Monitor& monitor = state.monitors[static_cast<std::size_t>(it->second.first)]
                                   [static_cast<std::size_t>(it->second.second)];
  if (!monitor.connected || monitor.fail_next > 0) {
    if (monitor.fail_next > 0) --monitor.fail_next;
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  return &monitor;
}

BOOL get_vcp(HANDLE handle, DWORD code, LPDWORD minimum, LPDWORD current, LPDWORD maximum) {
  std::lock_guard guard(lock);
  ensure_configured();
  Monitor* monitor = transact(handle);
  BOOL ok = FALSE;
  if (monitor != nullptr) {
    auto vcp = monitor->vcp.find(code);
    if (vcp == monitor->vcp.end()) {
      SetLastError(ERROR_NOT_SUPPORTED);
    } else if (monitor->empty_next > 0) {
      --monitor->empty_next;
      *minimum = *current = *maximum = 0;
      ok = TRUE;
    } else {
      *minimum = vcp->second.minimum;
      *current = vcp->second.current;
      *maximum = vcp->second.maximum;
      ok = TRUE;
    }
  }
  write_status();
  return ok;
}

BOOL set_vcp(HANDLE handle, DWORD code, DWORD value) {
  std::lock_guard guard(lock);
  ensure_configured();
  Monitor* monitor = transact(handle);
  BOOL ok = FALSE;
  if (monitor != nullptr) {
    auto vcp = monitor->vcp.find(code);
    if (vcp == monitor->vcp.end() || value > vcp->second.maximum) {
      SetLastError(ERROR_INVALID_PARAMETER);
    } else {
      vcp->second.current = value;
      monitor->writes.emplace_back(code, value);
      ok = TRUE;
    }
  }
  write_status();
  return ok;
}

}  // namespace

extern "C" {

__declspec(dllexport) BOOL WINAPI
    GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR monitor, LPDWORD count) {
  std::lock_guard guard(lock);
  ensure_configured();
  auto* physicals = physicals_of(monitor);
  if (physicals == nullptr || count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *count = static_cast<DWORD>(physicals->size());
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    GetPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD size, LPPHYSICAL_MONITOR array) {
  std::lock_guard guard(lock);
  ensure_configured();
  const int index = index_of(monitor);
  auto* physicals = physicals_of(monitor);
  if (physicals == nullptr || array == nullptr || size != physicals->size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (DWORD i = 0; i < size; ++i) {
    HANDLE handle = reinterpret_cast<HANDLE>(state.next_handle++);
    state.open[handle] = {index, static_cast<int>(i)};
    array[i].hPhysicalMonitor = handle;
    const std::wstring& text = (*physicals)[i].description;
    wcsncpy(array[i].szPhysicalMonitorDescription, text.c_str(), PHYSICAL_MONITOR_DESCRIPTION_SIZE);
  }
  write_status();
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI DestroyPhysicalMonitor(HANDLE handle) {
  std::lock_guard guard(lock);
  ensure_configured();
  if (state.open.erase(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  write_status();
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI DestroyPhysicalMonitors(DWORD size, LPPHYSICAL_MONITOR array) {
  BOOL all = TRUE;
  for (DWORD i = 0; i < size; ++i) all = DestroyPhysicalMonitor(array[i].hPhysicalMonitor) && all;
  return all;
}

__declspec(dllexport) BOOL WINAPI
    GetMonitorBrightness(HANDLE handle, LPDWORD minimum, LPDWORD current, LPDWORD maximum) {
  return get_vcp(handle, kBrightnessCode, minimum, current, maximum);
}

__declspec(dllexport) BOOL WINAPI
    GetMonitorContrast(HANDLE handle, LPDWORD minimum, LPDWORD current, LPDWORD maximum) {
  return get_vcp(handle, kContrastCode, minimum, current, maximum);
}

__declspec(dllexport) BOOL WINAPI SetMonitorBrightness(HANDLE handle, DWORD value) {
  return set_vcp(handle, kBrightnessCode, value);
}

__declspec(dllexport) BOOL WINAPI SetMonitorContrast(HANDLE handle, DWORD value) {
  return set_vcp(handle, kContrastCode, value);
}

// ---- For tests in the same process ----------------------------------------

// Replaces the configuration and every counter; open handles are forgotten.
__declspec(dllexport) void StandinConfigure(const char* config_json) {
  std::lock_guard guard(lock);
  configure(json::parse(config_json));
}

__declspec(dllexport) long StandinOpenHandles() {
  std::lock_guard guard(lock);
  return static_cast<long>(state.open.size());
}

__declspec(dllexport) long StandinTransactions() {
  std::lock_guard guard(lock);
  return state.transactions;
}

// The current value of a VCP code, or -1.
__declspec(dllexport) long StandinVcp(int monitor, int physical, DWORD code) {
  std::lock_guard guard(lock);
  const Monitor* found = monitor_at(monitor, physical);
  if (found == nullptr) return -1;
  auto it = found->vcp.find(code);
  return it == found->vcp.end() ? -1 : static_cast<long>(it->second.current);
}

// Unplugs (false) or plugs back (true) one simulated monitor: while unplugged
// every transaction on it fails; its handles stay open until destroyed.
__declspec(dllexport) void StandinConnect(int monitor, int physical, BOOL connected) {
  std::lock_guard guard(lock);
  if (Monitor* found = monitor_at(monitor, physical)) found->connected = connected != FALSE;
}

}  // extern "C"
