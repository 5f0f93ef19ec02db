// Whatever bytes the settings file holds: reading never crashes, and a record
// that was read (strictly or by rescue), once normalized and written, reads
// back as the same record and writes the same text.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/settings_json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

using namespace ambrelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  log::set_max_level(log::Level::Error);  // normalization may warn; keep the run quiet
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(text)) return 0;  // the store never parses such a file

  auto record = settings_from_text(text);
  if (!record) record = rescue_settings(text, [](const std::string&) {});
  if (!record) return 0;

  Settings settings = *record;
  normalize(settings);
  std::string written = settings_to_text(settings);

  auto again = settings_from_text(written);
  if (!again) std::abort();
  Settings reread = *again;
  normalize(reread);
  if (!(reread == settings)) std::abort();
  if (settings_to_text(reread) != written) std::abort();
  return 0;
}
