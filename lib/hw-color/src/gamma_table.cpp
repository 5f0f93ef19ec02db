/*
 * Converts gamma tables between sizes and compares them, in integer arithmetic and without any
 * shared state. Each of the three channels is resampled on its own. The comparisons first bring
 * both sides to one size, so a ramp can be checked against whatever size a card reads back: one
 * reports the largest gap, the others stop at the first entry out of tolerance.
 */
#include "hw_color/gamma_table.hpp"

#include <algorithm>
#include <cstdlib>

namespace hw_color {
namespace {

// Entry j of `size` sits at j × (n - 1) / (size - 1) along the n entries of
// `from`; integer arithmetic keeps equal sizes exact.
void resample_channel(std::span<const std::uint16_t> from, std::span<std::uint16_t> to) {
  const std::size_t n = from.size();
  const std::size_t size = to.size();
  if (n == 0) {
    std::fill(to.begin(), to.end(), std::uint16_t{0});
    return;
  }
  // A single target entry would make span zero and the division below fail, so it takes the first
  // source entry.
  if (n == 1 || size == 1) {
    std::fill(to.begin(), to.end(), from[0]);
    return;
  }
  const std::size_t span = size - 1;
  for (std::size_t j = 0; j < size; ++j) {
    const std::size_t at = j * (n - 1);
    const std::size_t i = at / span;
    const std::size_t rest = at % span;
    // Besides being exact, this keeps from[i + 1] in bounds: the last j gives i = n - 1 with no
    // rest.
    if (rest == 0) {
      to[j] = from[i];
      continue;
    }
    const long long low = from[i];
    const long long high = from[i + 1];
    // Stretching {0, 100} to 4 entries: span is 3, j = 1 gives step 100 and offset 101 / 3 = 33, j
    // = 2 gives 201 / 3 = 67, hence {0, 33, 67, 100}.
    const long long step = (high - low) * static_cast<long long>(rest);
    // Rounded to the nearest, halves away from zero.
    const long long half = static_cast<long long>(span / 2);
    const long long offset = step >= 0 ? (step + half) / static_cast<long long>(span)
                                       : -((-step + half) / static_cast<long long>(span));
    to[j] = static_cast<std::uint16_t>(low + offset);
  }
}

}  // namespace

GammaTable resample(const GammaTable& table, std::size_t size) {
  GammaTable result{size, std::vector<std::uint16_t>(3 * size)};
  for (std::size_t c = 0; c < 3; ++c) resample_channel(table.channel(c), result.channel(c));
  return result;
}

GammaTable resample(const Ramp& ramp, std::size_t size) {
  GammaTable table{256, {}};
  table.entries.reserve(3 * 256);
  for (const auto& channel : ramp.channels) {
    table.entries.insert(table.entries.end(), channel.begin(), channel.end());
  }
  return size == 256 ? table : resample(table, size);
}

Ramp to_ramp(const GammaTable& table) {
  const GammaTable sized = table.size == 256 ? table : resample(table, 256);
  Ramp ramp;
  for (std::size_t c = 0; c < 3; ++c) {
    std::copy_n(sized.channel(c).begin(), 256, ramp.channels[c].begin());
  }
  return ramp;
}

std::uint16_t table_difference(const GammaTable& a, const GammaTable& b) {
  // The gap is measured on a's grid, so swapping the arguments can change the result when sizes
  // differ.
  if (b.size != a.size) return table_difference(a, resample(b, a.size));
  int largest = 0;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    largest = std::max(largest, std::abs(int{a.entries[i]} - int{b.entries[i]}));
  }
  return static_cast<std::uint16_t>(largest);
}

bool within_tolerance(const GammaTable& a, const GammaTable& b, std::uint16_t tolerance) {
  if (b.size != a.size) return within_tolerance(a, resample(b, a.size), tolerance);
  if (a.entries == b.entries) return true;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (std::abs(int{a.entries[i]} - int{b.entries[i]}) > tolerance) return false;
  }
  return true;
}

bool within_tolerance(const Ramp& ramp, const GammaTable& shown, std::uint16_t tolerance) {
  // Here the ramp is resampled, not the table read back, which repeats the conversion apply_ramp
  // makes before writing.
  if (shown.size != 256) return within_tolerance(resample(ramp, shown.size), shown, tolerance);
  for (std::size_t c = 0; c < 3; ++c) {
    const std::span<const std::uint16_t> on_screen = shown.channel(c);
    const auto& wanted = ramp.channels[c];
    if (std::equal(wanted.begin(), wanted.end(), on_screen.begin())) continue;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (std::abs(int{wanted[i]} - int{on_screen[i]}) > tolerance) return false;
    }
  }
  return true;
}

// An empty table also counts as all zero.
bool is_all_zero(const GammaTable& table) {
  return std::all_of(table.entries.begin(), table.entries.end(),
                     [](std::uint16_t entry) { return entry == 0; });
}

}  // namespace hw_color
