// The window commands of the document: decoding their arguments and
// answering them. Shell::serve() is declared in shell.hpp.

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace ambrelle {
namespace {

using nlohmann::json;

// The failure of the argument readers below. It has its own type, so run_window_command() takes
// `text` out and fails with that string itself.
struct ArgsError {
  std::string text;
};

// Returns a pointer into `args`, so it is good only while `args` lives unchanged. A null pointer
// means the key is absent; a key holding JSON null gives a non-null pointer, which lets the
// readers tell the two apart.
const json* member(const json& args, const char* key) {
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

// A required string argument.
Result<std::string, ArgsError> string_arg(const json& args, const std::string& command,
                                          const char* key) {
  const json* value = member(args, key);
  if (!value)
    return fail(ArgsError{fmt::format("command {} missing required key {}", command, key)});
  // JSON null counts as present but of the wrong type here, so it gives "expected a string", not
  // "missing required key".
  if (!value->is_string()) {
    return fail(ArgsError{
        fmt::format("invalid args `{}` for command `{}`: expected a string", key, command)});
  }
  return value->get<std::string>();
}

// An optional string argument: absent and null are none.
Result<std::optional<std::string>, ArgsError> optional_string_arg(const json& args,
                                                                  const std::string& command,
                                                                  const char* key) {
  const json* value = member(args, key);
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) {
    return fail(ArgsError{
        fmt::format("invalid args `{}` for command `{}`: expected a string", key, command)});
  }
  return std::optional<std::string>(value->get<std::string>());
}

// A required number; null stands for a number JSON cannot carry (NaN, infinities).
Result<double, ArgsError> number_arg(const json& args, const std::string& command,
                                     const char* key) {
  const json* value = member(args, key);
  if (!value)
    return fail(ArgsError{fmt::format("command {} missing required key {}", command, key)});
  // The NaN is passed on to fit() like any other height; run_window_command() turns a result that
  // is not finite back into null.
  if (value->is_null()) return std::numeric_limits<double>::quiet_NaN();
  if (!value->is_number()) {
    return fail(ArgsError{
        fmt::format("invalid args `{}` for command `{}`: expected a number", key, command)});
  }
  return value->get<double>();
}

// Keep this list in step with the branches of run_window_command(): its last branch has no test of
// its own, so a name added only here would run identify_displays.
bool is_window_command(const std::string& command) {
  return command == "open_settings" || command == "open_panel" || command == "close_popover" ||
         command == "fit_window" || command == "identify_displays";
}

}  // namespace

// False leaves `call` unanswered, for commands that are not window commands. True means it was
// answered exactly once, by resolve or by reject.
bool Shell::serve(Invocation& call, const DisplayNames& display_names) {
  if (!is_window_command(call.command)) return false;
  auto answer = run_window_command(call.command, call.args, display_names);
  if (answer) {
    call.resolve(std::move(answer).value());
  } else {
    call.reject(answer.error());
  }
  return true;
}

// The value is JSON text: a number for a finite fit_window height, such as "480.0", otherwise
// "null".
Result<std::string> Shell::run_window_command(const std::string& command,
                                              const std::string& args_text,
                                              const DisplayNames& display_names) {
  if (!installed()) return fail("the windows are not ready yet");
  // Empty text stands for no arguments. With exceptions switched off, malformed text gives a
  // discarded value instead of throwing; "[1]" parses but is turned down as not an object.
  const json args = json::parse(args_text.empty() ? std::string("{}") : args_text, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    return fail(fmt::format("invalid args for command `{}`: not a JSON object", command));
  }

  if (command == "open_settings") {
    auto section = optional_string_arg(args, command, "section");
    // `section` is a result around an optional: this tests for a wrong type, while an absent
    // section goes on as an empty optional.
    if (!section) return fail(section.error().text);
    popovers_->open_settings(*section);
  } else if (command == "open_panel") {
    popovers_->open_panel_from_menu();
  } else if (command == "close_popover") {
    auto label = string_arg(args, command, "label");
    if (!label) return fail(label.error().text);
    popovers_->close(*label);
  } else if (command == "fit_window") {
    auto label = string_arg(args, command, "label");
    if (!label) return fail(label.error().text);
    auto height = number_arg(args, command, "height");
    if (!height) return fail(height.error().text);
    const double applied = popovers_->fit(*label, *height);
    // A height JSON cannot carry goes back as null, as it came.
    return std::isfinite(applied) ? json(applied).dump() : std::string("null");
  } else {
    // Without a source of names the list is empty and show() is still called; a source that fails
    // rejects the command.
    auto names = display_names ? display_names()
                               : Result<std::vector<std::string>>(std::vector<std::string>{});
    if (!names) return fail(names.error());
    identify_->show(*names);
  }
  return std::string("null");
}

}  // namespace ambrelle
