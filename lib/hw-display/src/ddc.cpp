/*
 * Drives a monitor over DDC/CI through the calls of DdcApi, translating between percents and the
 * monitor's own raw range. The probe opens the physical monitors behind a display, keeps the
 * first, and reads its brightness and contrast; the ranges found then are stored in a DdcControl
 * and used for every later conversion. Reads and writes share one retry rule. Each physical handle
 * has one owner at a time: the probe until the control is built, then the control, whose
 * destructor releases it.
 */
#include "ddc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/core.h>

#include "hw_display/friendly_names.hpp"
#include "support/log.hpp"

namespace hw_display {
namespace {

using namespace std::chrono_literals;

constexpr ambrelle::log::Target kLog{"hw_display::platform_windows::ddc"};

// Every DDC/CI read and write: at most three attempts, 50 ms after each
// unsuccessful one but the last. Monitors drop requests while busy, and a
// second try usually lands; there is no other timeout.
constexpr int kAttempts = 3;
constexpr auto kRetryPause = 50ms;

// A failed release is logged and not tried again; callers treat the handle as gone either way.
void release(DdcApi& api, void* physical) {
  if (auto destroyed = api.destroy(physical); !destroyed) {
    kLog.warn("DestroyPhysicalMonitor failed: {}", destroyed.error());
  }
}

// One DDC/CI read under the retry rule. An answer whose maximum is not above
// its minimum is not believed: monitors give 0..0 while they are waking.
std::optional<VcpReading> query(DdcApi& api, void* physical, Metric metric) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (auto reading = api.get(physical, metric)) {
      // An empty range uses up an attempt just like no answer, with the same pause after it. A
      // returned reading therefore always has a range that can be divided by.
      if (reading->maximum > reading->minimum) {
        if (attempt > 1) {
          kLog.debug("DDC/CI {} went through on attempt {}",
                     fmt::format("{} query", metric_name(metric)), attempt);
        }
        return reading;
      }
      kLog.debug("DDC/CI answered {} with an empty range {}..={}; not believed",
                 metric_name(metric), reading->minimum, reading->maximum);
    }
    if (attempt < kAttempts) api.pause(kRetryPause);
  }
  return std::nullopt;
}

std::string_view query_operation(Metric metric) {
  return metric == Metric::Brightness ? "GetMonitorBrightness" : "GetMonitorContrast";
}

std::string_view write_operation(Metric metric) {
  return metric == Metric::Brightness ? "SetMonitorBrightness" : "SetMonitorContrast";
}

// The first physical monitor of a display that answered the probe, with the
// ranges read then: writes map into them without asking the monitor first.
class DdcControl final : public DisplayControl {
 public:
  // Takes over the physical handle, and copying is deleted because two copies would release it
  // twice. The api is held by reference and must outlive the control.
  DdcControl(DdcApi& api, void* physical, VcpRange brightness, std::optional<VcpRange> contrast)
      : api_(api), physical_(physical), brightness_(brightness), contrast_(contrast) {}
  ~DdcControl() override { release(api_, physical_); }
  DdcControl(const DdcControl&) = delete;
  DdcControl& operator=(const DdcControl&) = delete;

  Result<std::uint8_t> read_level(Metric metric) override {
    auto range = range_of(metric);
    if (!range) return ambrelle::fail(range.error());
    auto reading = query(api_, physical_, metric);
    if (!reading) {
      return ambrelle::fail(DisplayError::failed(std::string(query_operation(metric)),
                                                 "monitor stopped responding to DDC/CI"));
    }
    // Uses the range stored at the probe, not the one in this reading, so that reads and writes
    // share one scale. With a stored range of 0..80, a current value of 40 reads as 50 percent.
    return percent_from_raw(reading->current, *range);
  }

  Result<void> write_level(Metric metric, std::uint8_t percent) override {
    auto range = range_of(metric);
    if (!range) return ambrelle::fail(range.error());
    const std::uint32_t raw = raw_from_percent(percent, *range);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      if (api_.set(physical_, metric, raw)) {
        if (attempt > 1) {
          kLog.debug("DDC/CI {} went through on attempt {}",
                     fmt::format("{} write", metric_name(metric)), attempt);
        }
        return {};
      }
      if (attempt < kAttempts) api_.pause(kRetryPause);
    }
    // The message carries the raw value that was sent, not the percent: 30 percent of 0..80
    // appears as 24.
    return ambrelle::fail(DisplayError::failed(
        std::string(write_operation(metric)),
        fmt::format("monitor rejected {} {} (range {}..={})", metric_name(metric), raw,
                    range->minimum, range->maximum)));
  }

  std::chrono::milliseconds write_spacing() const override { return kDdcSetDelay; }

 private:
  // Contrast fails here without any traffic to the monitor when the probe found none.
  Result<VcpRange> range_of(Metric metric) const {
    if (metric == Metric::Brightness) return brightness_;
    if (contrast_) return *contrast_;
    return ambrelle::fail(DisplayError::failed("GetMonitorContrast", "no contrast channel"));
  }

  DdcApi& api_;
  void* physical_;
  VcpRange brightness_;
  std::optional<VcpRange> contrast_;
};

}  // namespace

std::uint8_t percent_from_raw(std::uint32_t raw, VcpRange range) {
  if (range.maximum <= range.minimum) return 0;
  // Clamping comes before the subtraction, which is unsigned and would wrap for a raw value below
  // the minimum. In 20..120, raw 70 gives 50 percent and raw 10 gives 0.
  const std::uint32_t clamped = std::clamp(raw, range.minimum, range.maximum);
  const double percent = static_cast<double>(clamped - range.minimum) /
                         static_cast<double>(range.maximum - range.minimum) * 100.0;
  return static_cast<std::uint8_t>(std::clamp(std::round(percent), 0.0, 255.0));
}

// Percents above 100 count as 100, and an empty or inverted range gives its minimum. Rounding
// means a coarse range does not return the same percent: 50 percent of 0..5 is 2.5, written as 3,
// which reads back as 60.
std::uint32_t raw_from_percent(std::uint8_t percent, VcpRange range) {
  if (range.maximum <= range.minimum) return range.minimum;
  const double share = static_cast<double>(std::min<std::uint8_t>(percent, 100)) / 100.0;
  const double offset = std::round(static_cast<double>(range.maximum - range.minimum) * share);
  constexpr double kLargest = std::numeric_limits<std::uint32_t>::max();
  return range.minimum + static_cast<std::uint32_t>(std::clamp(offset, 0.0, kLargest));
}

// Nothing is returned unless the first physical monitor answers a brightness query. Every way out
// after the handles are opened must release them or hand them to the control.
std::optional<ProbedControl> probe_ddc(DdcApi& api, void* monitor) {
  auto count = api.physical_monitor_count(monitor);
  if (!count) {
    kLog.debug("GetNumberOfPhysicalMonitorsFromHMONITOR failed: {}", count.error());
    return std::nullopt;
  }
  if (*count == 0) return std::nullopt;

  auto physicals = api.physical_monitors(monitor, *count);
  if (!physicals) {
    kLog.debug("GetPhysicalMonitorsFromHMONITOR failed: {}", physicals.error());
    return std::nullopt;
  }
  if (physicals->empty()) return std::nullopt;
  // Only the first is driven; the others are let go at once.
  for (std::size_t i = 1; i < physicals->size(); ++i) release(api, (*physicals)[i].handle);
  const PhysicalMonitor& first = physicals->front();

  std::u16string_view description = first.description;
  // Cuts the description at its first NUL, or at 128 units if it has none: find then gives npos,
  // and the minimum picks 128. The text is used only in the debug line below.
  description = description.substr(0, std::min<std::size_t>(description.find(u'\0'), 128));
  const std::string name = decode_utf16(description);

  auto brightness = query(api, first.handle, Metric::Brightness);
  if (!brightness) {
    // No control owns the handle yet, so it has to be released by hand.
    release(api, first.handle);
    return std::nullopt;
  }
  // Contrast is optional, but a monitor that lacks it still costs all three attempts and the two
  // 50 ms pauses between them.
  auto contrast = query(api, first.handle, Metric::Contrast);
  kLog.debug("DDC/CI ready for {}: brightness {} in {}..={}, contrast {}", name,
             brightness->current, brightness->minimum, brightness->maximum,
             contrast ? "yes" : "no");

  std::optional<VcpRange> contrast_range;
  std::vector<Metric> metrics{Metric::Brightness};
  // The range and the metric are set together, so a control whose metrics list contrast always has
  // a range for it.
  if (contrast) {
    contrast_range = VcpRange{contrast->minimum, contrast->maximum};
    metrics.push_back(Metric::Contrast);
  }
  return ProbedControl{
      std::make_unique<DdcControl>(
          api, first.handle, VcpRange{brightness->minimum, brightness->maximum}, contrast_range),
      std::move(metrics)};
}

}  // namespace hw_display
