/*
 * Checks display ids, gives metrics and control kinds their fixed spellings, and builds
 * DisplayError values with the text that describes them. Each factory sets the kind and just the
 * fields that message() reads for that kind, so a new kind needs both a factory and a case there.
 * Nothing here keeps state between calls.
 */
#include "hw_display/display.hpp"

#include <utility>

#include <fmt/core.h>

#include "support/text.hpp"

namespace hw_display {

// The length limit counts bytes, not characters, so an id of multi-byte characters reaches it
// sooner.
bool plausible_display_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxDisplayIdBytes && ambrelle::is_valid_utf8(id) &&
         !ambrelle::has_controls(id);
}

std::string_view metric_name(Metric metric) {
  switch (metric) {
    case Metric::Brightness: return "brightness";
    case Metric::Contrast: return "contrast";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast. Without a default
  // label, compilers can warn when a new enumerator has no case.
  return "brightness";
}

std::string_view metric_variant_name(Metric metric) {
  switch (metric) {
    case Metric::Brightness: return "Brightness";
    case Metric::Contrast: return "Contrast";
  }
  return "Brightness";
}

std::string_view control_kind_name(ControlKind kind) {
  switch (kind) {
    case ControlKind::Ddc: return "ddc";
    case ControlKind::InternalPanel: return "internalPanel";
    case ControlKind::Unsupported: return "unsupported";
  }
  return "unsupported";
}

std::string_view control_kind_variant_name(ControlKind kind) {
  switch (kind) {
    case ControlKind::Ddc: return "Ddc";
    case ControlKind::InternalPanel: return "InternalPanel";
    case ControlKind::Unsupported: return "Unsupported";
  }
  return "Unsupported";
}

DisplayError DisplayError::not_found(DisplayId id) {
  DisplayError error;
  error.kind = Kind::NotFound;
  error.id = std::move(id);
  return error;
}

DisplayError DisplayError::not_exposed(DisplayId id, Metric metric) {
  DisplayError error;
  error.kind = Kind::NotExposed;
  error.id = std::move(id);
  error.metric = metric;
  return error;
}

// No display id is stored, so the two texts must say enough: "SetBrightness" and "logind refused"
// give "SetBrightness failed: logind refused".
DisplayError DisplayError::failed(std::string operation, std::string detail) {
  DisplayError error;
  error.kind = Kind::Failed;
  error.operation = std::move(operation);
  error.detail = std::move(detail);
  return error;
}

DisplayError DisplayError::resting(DisplayId id) {
  DisplayError error;
  error.kind = Kind::Resting;
  error.id = std::move(id);
  return error;
}

std::string DisplayError::message() const {
  switch (kind) {
    case Kind::NotFound: return fmt::format("no display known as `{}`", id);
    case Kind::NotExposed:
      return fmt::format("`{}` does not expose {} control", id, metric_name(metric));
    case Kind::Failed: return fmt::format("{} failed: {}", operation, detail);
    case Kind::Resting:
      return fmt::format("`{}` keeps failing over DDC/CI and is left alone until the next rescan",
                         id);
  }
  return {};
}

}  // namespace hw_display
