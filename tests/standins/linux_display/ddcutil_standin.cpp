// A stand-in for libddcutil.so.4: the few functions the Linux display backend
// calls, over simulated DDC/CI monitors, for tests on machines without one.
// Built as libddcutil.so.4 in a folder of its own and loaded by the real
// backend in its place (by path, or through LD_LIBRARY_PATH for the whole
// program).
//
// The monitors come from the JSON file that AMBRELLE_DDCUTIL_STANDIN names,
// read at the first detection and again at a redetection when the file has
// changed (a monitor plugged in or out); values written stay otherwise:
//   {
//     "status": "status.json",          // optional: rewritten after every call
//     "transaction_ms": 0,              // optional: time each VCP read or write takes
//     "sleep_multiplier": 1.0,          // optional: what ddca_get_sleep_multiplier answers
//     "displays": [
//       { "bus": 5,                     // its /dev/i2c-N
//         "edid": "00ffffffffffff00...",  // 128 bytes in hex
//         "model": "DELL U2720Q",
//         "open_rc": 0,                 // what ddca_open_display2 answers
//         "vcp": { "16": {"max": 100, "current": 50,   // brightness
//                         "read_rc": 0, "write_rc": 0, // what reads and writes answer
//                         "reads_ok": 1},  // optional: reads that answer before read_rc applies
//                  "18": {"max": 100, "current": 75} } } ] }   // contrast
// A VCP code the monitor lacks answers DDCRC_REPORTED_UNSUPPORTED.
//
// The status file: {"detections": n, "open": handles open now, "verify": the
// last ddca_enable_verify setting, "displays": [{"vcp": {"16": current},
// "writes": [[code, value], ...], "write_times_us": [when each write
// ended, steady clock], "write_attempts": writes tried, refused ones too}]},
// so a test in another process sees what the program did. A program that
// loaded the stand-in gets the same text from ddcutil_standin_status().
//
// Threading: every export takes one lock; a transaction sleeps holding it,
// as libddcutil does on one bus.

#include <ddcutil_c_api.h>
#include <ddcutil_status_codes.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

struct Vcp {
  std::uint16_t maximum = 0;
  std::uint16_t current = 0;
  DDCA_Status read_rc = DDCRC_OK;
  DDCA_Status write_rc = DDCRC_OK;
  int reads_ok = 0;
};

struct Display {
  int bus = 0;
  std::vector<std::uint8_t> edid;
  std::string model;
  DDCA_Status open_rc = DDCRC_OK;
  std::map<DDCA_Vcp_Feature_Code, Vcp> vcp;
  std::vector<std::pair<int, int>> writes;  // (code, value)
  std::vector<long long> write_times_us;
  int write_attempts = 0;
};

std::mutex lock;
// guarded by lock
std::string config_text;
std::string status_path;
std::vector<Display> displays;
std::set<std::uintptr_t> open_handles;  // display index + 1, times 0x100, plus a counter
std::uintptr_t next_handle = 1;
int detections = 0;
bool verify = true;
int transaction_ms = 0;
double sleep_multiplier = 1.0;
std::string status_text;

// One DDC/CI transaction's time on the bus.
void transact() {
  if (transaction_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(transaction_ms));
}

long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Takes the configuration when it is new; keeps the monitors as they are otherwise.
void load_config() {
  const char* path = std::getenv("AMBRELLE_DDCUTIL_STANDIN");
  const std::string text = path != nullptr ? read_file(path) : std::string();
  if (text == config_text && detections > 0) return;
  config_text = text;
  displays.clear();
  json config = json::parse(text, nullptr, false);
  if (!config.is_object()) return;
  status_path = config.value("status", std::string());
  transaction_ms = config.value("transaction_ms", 0);
  sleep_multiplier = config.value("sleep_multiplier", 1.0);
  for (const auto& entry : config.value("displays", json::array())) {
    Display display;
    display.bus = entry.value("bus", 0);
    display.edid = from_hex(entry.value("edid", std::string()));
    display.edid.resize(128);
    display.model = entry.value("model", std::string());
    display.open_rc = entry.value("open_rc", DDCRC_OK);
    const json vcp = entry.value("vcp", json::object());
    for (const auto& [code, value] : vcp.items()) {
      display.vcp[static_cast<DDCA_Vcp_Feature_Code>(std::stoul(code, nullptr, 0))] =
          Vcp{value.value("max", std::uint16_t{100}), value.value("current", std::uint16_t{0}),
              value.value("read_rc", DDCRC_OK), value.value("write_rc", DDCRC_OK),
              value.value("reads_ok", 0)};
    }
    displays.push_back(std::move(display));
  }
}

json status() {
  json out{{"detections", detections},
           {"open", open_handles.size()},
           {"verify", verify},
           {"displays", json::array()}};
  for (const Display& display : displays) {
    json vcp = json::object();
    for (const auto& [code, value] : display.vcp) vcp[std::to_string(code)] = value.current;
    out["displays"].push_back({{"vcp", vcp},
                               {"writes", display.writes},
                               {"write_times_us", display.write_times_us},
                               {"write_attempts", display.write_attempts}});
  }
  return out;
}

void write_status() {
  if (status_path.empty()) return;
  const json out = status();
  const std::string temporary = status_path + ".tmp";
  std::ofstream(temporary, std::ios::trunc) << out.dump();
  std::rename(temporary.c_str(), status_path.c_str());
}

// The display behind a reference or an open handle; null when it is none.
Display* display_of_ref(DDCA_Display_Ref ref) {
  const auto index = reinterpret_cast<std::uintptr_t>(ref);
  if (index == 0 || index > displays.size()) return nullptr;
  return &displays[index - 1];
}
Display* display_of_handle(DDCA_Display_Handle handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (!open_handles.contains(value)) return nullptr;
  return display_of_ref(reinterpret_cast<DDCA_Display_Ref>(value >> 16));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) DDCA_Status ddca_get_display_info_list2(
    bool, DDCA_Display_Info_List** dlist_loc) {
  std::lock_guard guard(lock);
  load_config();
  if (detections == 0) detections = 1;
  const std::size_t count = displays.size();
  auto* list = static_cast<DDCA_Display_Info_List*>(
      std::calloc(1, sizeof(DDCA_Display_Info_List) + count * sizeof(DDCA_Display_Info)));
  list->ct = static_cast<int>(count);
  for (std::size_t i = 0; i < count; ++i) {
    DDCA_Display_Info& info = list->info[i];
    std::memcpy(info.marker, DDCA_DISPLAY_INFO_MARKER, 4);
    info.dispno = static_cast<int>(i + 1);
    info.path.io_mode = DDCA_IO_I2C;
    info.path.path.i2c_busno = displays[i].bus;
    std::strncpy(info.model_name, displays[i].model.c_str(), sizeof info.model_name - 1);
    std::memcpy(info.edid_bytes, displays[i].edid.data(), 128);
    info.dref = reinterpret_cast<DDCA_Display_Ref>(i + 1);
  }
  write_status();
  *dlist_loc = list;
  return DDCRC_OK;
}

__attribute__((visibility("default"))) void ddca_free_display_info_list(
    DDCA_Display_Info_List* dlist) {
  std::free(dlist);
}

__attribute__((visibility("default"))) DDCA_Status ddca_redetect_displays() {
  std::lock_guard guard(lock);
  open_handles.clear();  // as the library does: every handle is closed
  ++detections;
  load_config();
  write_status();
  return DDCRC_OK;
}

__attribute__((visibility("default"))) DDCA_Status ddca_open_display2(
    DDCA_Display_Ref ref, bool, DDCA_Display_Handle* handle_loc) {
  std::lock_guard guard(lock);
  Display* display = display_of_ref(ref);
  if (display == nullptr) return DDCRC_ARG;
  if (display->open_rc != DDCRC_OK) return display->open_rc;
  const std::uintptr_t handle = (reinterpret_cast<std::uintptr_t>(ref) << 16) | next_handle++;
  open_handles.insert(handle);
  *handle_loc = reinterpret_cast<DDCA_Display_Handle>(handle);
  write_status();
  return DDCRC_OK;
}

__attribute__((visibility("default"))) DDCA_Status ddca_close_display(DDCA_Display_Handle handle) {
  std::lock_guard guard(lock);
  if (handle == nullptr) return DDCRC_OK;
  if (open_handles.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) return DDCRC_ARG;
  write_status();
  return DDCRC_OK;
}

__attribute__((visibility("default"))) DDCA_Status ddca_get_non_table_vcp_value(
    DDCA_Display_Handle handle, DDCA_Vcp_Feature_Code code, DDCA_Non_Table_Vcp_Value* value) {
  std::lock_guard guard(lock);
  Display* display = display_of_handle(handle);
  if (display == nullptr) return DDCRC_ARG;
  auto vcp = display->vcp.find(code);
  if (vcp == display->vcp.end()) return DDCRC_REPORTED_UNSUPPORTED;
  transact();
  if (vcp->second.reads_ok > 0) {
    --vcp->second.reads_ok;
  } else if (vcp->second.read_rc != DDCRC_OK) {
    return vcp->second.read_rc;
  }
  value->mh = static_cast<std::uint8_t>(vcp->second.maximum >> 8);
  value->ml = static_cast<std::uint8_t>(vcp->second.maximum & 0xFF);
  value->sh = static_cast<std::uint8_t>(vcp->second.current >> 8);
  value->sl = static_cast<std::uint8_t>(vcp->second.current & 0xFF);
  return DDCRC_OK;
}

__attribute__((visibility("default"))) DDCA_Status ddca_set_non_table_vcp_value(
    DDCA_Display_Handle handle, DDCA_Vcp_Feature_Code code, uint8_t hi_byte, uint8_t lo_byte) {
  std::lock_guard guard(lock);
  Display* display = display_of_handle(handle);
  if (display == nullptr) return DDCRC_ARG;
  ++display->write_attempts;
  auto vcp = display->vcp.find(code);
  if (vcp == display->vcp.end()) return DDCRC_REPORTED_UNSUPPORTED;
  transact();
  if (vcp->second.write_rc != DDCRC_OK) {
    write_status();
    return vcp->second.write_rc;
  }
  const int value = (hi_byte << 8) | lo_byte;
  vcp->second.current = static_cast<std::uint16_t>(value);
  display->writes.emplace_back(code, value);
  display->write_times_us.push_back(now_us());
  write_status();
  return DDCRC_OK;
}

__attribute__((visibility("default"))) bool ddca_enable_verify(bool onoff) {
  std::lock_guard guard(lock);
  const bool before = verify;
  verify = onoff;
  write_status();
  return before;
}

__attribute__((visibility("default"))) double ddca_get_sleep_multiplier() {
  std::lock_guard guard(lock);
  return sleep_multiplier;
}

// Not libddcutil's: the status text, for a program that loaded the stand-in.
// Valid until the next call.
__attribute__((visibility("default"))) const char* ddcutil_standin_status() {
  std::lock_guard guard(lock);
  status_text = status().dump();
  return status_text.c_str();
}

__attribute__((visibility("default"))) const char* ddca_rc_name(DDCA_Status status) {
  switch (status) {
    case DDCRC_OK:
      return "OK";
    case DDCRC_RETRIES:
      return "DDCRC_RETRIES";
    case DDCRC_NULL_RESPONSE:
      return "DDCRC_NULL_RESPONSE";
    case DDCRC_REPORTED_UNSUPPORTED:
      return "DDCRC_REPORTED_UNSUPPORTED";
    case DDCRC_DETERMINED_UNSUPPORTED:
      return "DDCRC_DETERMINED_UNSUPPORTED";
    case DDCRC_INVALID_DISPLAY:
      return "DDCRC_INVALID_DISPLAY";
    case DDCRC_ARG:
      return "DDCRC_ARG";
    case DDCRC_LOCKED:
      return "DDCRC_LOCKED";
    default:
      return nullptr;
  }
}

}  // extern "C"
