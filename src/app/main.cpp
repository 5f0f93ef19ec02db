// Entry point: `ambrelle claim -- ...`, or the program itself.

#include <cstdlib>

#include "app/build_info.hpp"
#include "app/command_line.hpp"
#include "config/language.hpp"
#include "config/settings_store.hpp"
#include "config/user_folders.hpp"
#include "support/log.hpp"
#include "support/log_setup.hpp"

namespace {
constexpr ambrelle::log::Target kLog{"ambrelle_lib"};
}

int main(int argc, char** argv) {
  using namespace ambrelle;
  auto args = command_line(argc, argv);
  if (args.size() > 1 && args[1] == "claim") return run_claim_command(args);

  auto level = log::level_from_env(std::getenv("LUMO_LOG"));
  auto logs = log_folder_path();
  Status logging = logs ? log::configure(level, *logs) : Status(fail(logs.error()));
  kLog.info("Ambrelle {}", version_banner(kVersion, build_revision(), build_time()));
  if (!logging) kLog.warn("logging to standard output only: {}", logging.error());

  auto settings_file = settings_file_path();
  if (!settings_file) {
    kLog.error("Ambrelle failed to start: {}", settings_file.error());
    return 1;
  }
  auto store = SettingsStore::load(*settings_file);
  Language language = resolve_language(store.settings().language);
  kLog.info("messages in {}", language == Language::Polish ? "Polish" : "English");
  return 0;
}
