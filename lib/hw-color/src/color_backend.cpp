/*
 * Makes the colour library's errors and puts them into words. Each factory sets the kind and the
 * fields that belong to it and leaves the rest at their defaults, so two errors made from the same
 * facts compare equal. message() chooses its text by the kind and reads only that kind's fields,
 * so a new kind needs both a factory and a case there.
 */
#include "hw_color/color_backend.hpp"

#include <utility>

#include <fmt/core.h>

namespace hw_color {

ColorError ColorError::not_found(DisplayId id) {
  ColorError error;
  error.kind = Kind::NotFound;
  error.id = std::move(id);
  return error;
}

ColorError ColorError::not_accepted(DisplayId id) {
  ColorError error;
  error.kind = Kind::NotAccepted;
  error.id = std::move(id);
  return error;
}

// The numbers are stored as given. With a deviation of 40000, a limit of 32768 and a difference of
// 900, message() names all three; with a limit of 0 it leaves the limit out.
ColorError ColorError::ignored(DisplayId id, std::uint16_t deviation, std::uint16_t limit,
                               std::uint16_t difference) {
  ColorError error;
  error.kind = Kind::Ignored;
  error.id = std::move(id);
  error.deviation = deviation;
  error.limit = limit;
  error.difference = difference;
  return error;
}

// The one factory without a display: id stays empty, and the text names the operation instead.
ColorError ColorError::failed(std::string operation, std::string detail) {
  ColorError error;
  error.kind = Kind::Failed;
  error.operation = std::move(operation);
  error.detail = std::move(detail);
  return error;
}

ColorError ColorError::hdr_on(DisplayId id) {
  ColorError error;
  error.kind = Kind::HdrOn;
  error.id = std::move(id);
  return error;
}

std::string ColorError::message() const {
  switch (kind) {
    case Kind::NotFound:
      return fmt::format("no display known as `{}`", id);
    case Kind::NotAccepted:
      return fmt::format("`{}` does not accept a gamma ramp", id);
    case Kind::Ignored:
      if (limit == 0) {
        // A system that documents no limit (X11 RandR): nothing to lift.
        return fmt::format(
            "the display system accepted the ramp for `{}` and then ignored it: it deviates {} "
            "from neutral, and what is on the screen is {} away from what was asked for",
            id, deviation, difference);
      }
      return fmt::format(
          "Windows accepted the ramp for `{}` and then ignored it: it deviates {} from neutral "
          "against a documented limit of {}, and what is on the screen is {} away from what was "
          "asked for. Set GdiIcmGammaRange to 256 under "
          "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM to lift the limit.",
          id, deviation, limit, difference);
    case Kind::Failed:
      return fmt::format("{} failed: {}", operation, detail);
    case Kind::HdrOn:
      return fmt::format(
          "`{}` has HDR on, where Windows ignores or bends a gamma ramp; no ramp is written to it",
          id);
  }
  // Reached only if kind holds none of the listed values.
  return {};
}

}  // namespace hw_color
