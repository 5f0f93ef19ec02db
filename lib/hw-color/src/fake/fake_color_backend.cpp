/*
 * Simulates two displays in memory, one that takes ramps and one that refuses them. Applying
 * stores a ramp under the id, restoring erases it, and the query compares against what is stored.
 */
#include "hw_color/fake_color_backend.hpp"

namespace hw_color {
namespace {
constexpr const char* kExternal = "external-1";
constexpr const char* kInternal = "internal-1";
}  // namespace

std::vector<ColorDisplay> FakeColorBackend::scan() {
  return {{kExternal, "ASUS PG32UCDP", true}, {kInternal, "Built-in Display", false}};
}

// The internal display is known but refused, so it must be told apart from an unknown id.
Result<void> FakeColorBackend::check(const DisplayId& id) {
  if (id == kInternal) return ambrelle::fail(ColorError::not_accepted(id));
  if (id != kExternal) return ambrelle::fail(ColorError::not_found(id));
  return {};
}

Result<void> FakeColorBackend::apply_ramp(const DisplayId& id, const Ramp& ramp) {
  if (auto checked = check(id); !checked) return checked;
  shown_.insert_or_assign(id, ramp);
  return {};
}

// Equality is exact here, without RAMP_TOLERANCE. With nothing applied, even the neutral ramp is
// not held.
bool FakeColorBackend::holds_ramp(const DisplayId& id, const Ramp& ramp) {
  if (!check(id)) return false;
  auto it = shown_.find(id);
  return it != shown_.end() && it->second == ramp;
}

Result<void> FakeColorBackend::restore_ramp(const DisplayId& id) {
  if (auto checked = check(id); !checked) return checked;
  shown_.erase(id);
  return {};
}

}  // namespace hw_color
