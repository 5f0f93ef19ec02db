/*
 * A backend without displays: scan finds none, applying and restoring fail with not_found for the
 * id asked, and holds_ramp answers false, so no colour ever counts as applied.
 */
#include "no_color_backend.hpp"

namespace hw_color {
namespace {

class NoColorBackend final : public ColorBackend {
 public:
  std::vector<ColorDisplay> scan() override { return {}; }
  Result<void> apply_ramp(const DisplayId& id, const Ramp&) override {
    return ambrelle::fail(ColorError::not_found(id));
  }
  bool holds_ramp(const DisplayId&, const Ramp&) override { return false; }
  Result<void> restore_ramp(const DisplayId& id) override {
    return ambrelle::fail(ColorError::not_found(id));
  }
};

}  // namespace

std::unique_ptr<ColorBackend> no_color_backend() {
  return std::make_unique<NoColorBackend>();
}

}  // namespace hw_color
