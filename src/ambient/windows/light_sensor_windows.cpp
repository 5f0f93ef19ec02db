// Windows' light sensor (WinRT Windows.Devices.Sensors.LightSensor) behind
// platform_ambient_sensor(): the WinRT calls of following it, made on the
// follower's thread in the multithreaded apartment. The order around them
// is in light_sensor_follower.cpp.
//
// Threading: a WinRtLightSensor lives and dies on the follower's thread; its
// ReadingChanged handler is called on a pool thread of the system and only
// passes the level on (through the follower's gate).

#include <windows.h>

#include <activation.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "ambient/ambient_sensor.hpp"
#include "ambient/light_sensor_follower.hpp"
#include "ambient/windows/winrt_light_sensor.hpp"
#include "support/windows/hresult_text.hpp"

namespace ambrelle {
namespace {

using namespace winrt;
using win::hresult_text;

// The handler given to ReadingChanged. Reference-counted, since the sensor
// may hold it after it was removed; agile, so the system may call it from
// any thread.
class ReadingHandler {
 public:
  // The new object starts with one reference, owned by the caller, who gives it up with release().
  // The constructor is private, so every handler lives on the heap, as the delete in Release()
  // requires.
  static ReadingHandler* make(std::function<void(double)> on_lux) {
    return new ReadingHandler(std::move(on_lux));
  }
  ReadingChangedHandler* handler() { return &face_.handler; }
  void release() { Release(handler()); }

 private:
  // What the system sees as the COM object. `handler` must stay the first member: the system
  // passes back only its address, and self() turns that into the Face and follows `owner` to the
  // full object.
  struct Face {
    ReadingChangedHandler handler;
    ReadingHandler* owner;
  };
  // The cast in self() is valid only because a standard-layout struct has the same address as its
  // first member.
  static_assert(std::is_standard_layout_v<Face>);

  explicit ReadingHandler(std::function<void(double)> on_lux)
      : face_{{&kVtbl}, this}, on_lux_(std::move(on_lux)) {}

  static ReadingHandler* self(ReadingChangedHandler* handler) {
    return reinterpret_cast<Face*>(handler)->owner;
  }
  static HRESULT STDMETHODCALLTYPE QueryInterface(ReadingChangedHandler* handler, REFIID iid,
                                                  void** object) {
    // Answering to IAgileObject is what declares the handler agile, so calls reach it directly
    // instead of being marshalled to the apartment that registered it.
    if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kIidAgileObject) ||
        IsEqualIID(iid, kIidReadingChangedHandler)) {
      // A pointer handed out through QueryInterface carries its own reference, which the caller
      // releases.
      AddRef(handler);
      *object = handler;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE AddRef(ReadingChangedHandler* handler) {
    return self(handler)->refs_.fetch_add(1) + 1;
  }
  static ULONG STDMETHODCALLTYPE Release(ReadingChangedHandler* handler) {
    ReadingHandler* owner = self(handler);
    // fetch_sub returns the count before the subtraction, so 1 gives left = 0 and deletes the
    // object. The result is kept in a local because the object may be gone by the return.
    const ULONG left = owner->refs_.fetch_sub(1) - 1;
    if (left == 0) delete owner;
    return left;
  }
  // A notification without a usable reading is dropped and still answered with S_OK, so `on_lux_`
  // runs only with a level that was really read.
  static HRESULT STDMETHODCALLTYPE Invoke(ReadingChangedHandler* handler, LightSensor*,
                                          LightSensorReadingChangedEventArgs* args) {
    if (args == nullptr) return S_OK;
    Ref<LightSensorReading> reading;
    if (FAILED(args->lpVtbl->get_Reading(args, reading.put())) || !reading) return S_OK;
    FLOAT lux = 0;
    if (FAILED(reading->lpVtbl->get_IlluminanceInLux(reading.get(), &lux))) return S_OK;
    self(handler)->on_lux_(static_cast<double>(lux));
    return S_OK;
  }

  static constexpr ReadingChangedHandlerVtbl kVtbl{{&QueryInterface, &AddRef, &Release}, &Invoke};

  Face face_;
  std::atomic<ULONG> refs_{1};
  const std::function<void(double)> on_lux_;
};

class WinRtLightSensor final : public LightSensorCalls {
 public:
  Status initialize() override {
    // S_FALSE (COM already initialized on this thread) passes as success and also needs its
    // CoUninitialize. A failure, such as a thread already in a single-threaded apartment, must not
    // be paired with one.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return fail(hresult_text(hr));
    return {};
  }

  void uninitialize() override {
    // Every interface goes before the apartment does.
    sensor_.reset();
    statics_.reset();
    CoUninitialize();
  }

  Status activate() override {
    // The string reference allocates nothing: `name` points into `header` and the constant, so
    // both must outlive its use and it is never deleted. The length leaves out the terminating
    // null: 36 array elements give 35 characters.
    HSTRING_HEADER header{};
    HSTRING name = nullptr;
    HRESULT hr = WindowsCreateStringReference(
        kLightSensorClass, static_cast<UINT32>(std::size(kLightSensorClass) - 1), &header, &name);
    if (SUCCEEDED(hr))
      hr = RoGetActivationFactory(name, kIidLightSensorStatics, statics_.put_void());
    if (FAILED(hr))
      return fail(fmt::format("LightSensor cannot be activated: {}", hresult_text(hr)));
    return {};
  }

  // Needs activate() to have filled `statics_`. A successful call that yields a null sensor means
  // the machine has none: that is false, not an error.
  Result<bool> default_sensor() override {
    const HRESULT hr = statics_->lpVtbl->GetDefault(statics_.get(), sensor_.put());
    if (FAILED(hr)) return fail(hresult_text(hr));
    return static_cast<bool>(sensor_);
  }

  Result<std::uint32_t> minimum_report_interval_ms() override {
    UINT32 value = 0;
    const HRESULT hr = sensor_->lpVtbl->get_MinimumReportInterval(sensor_.get(), &value);
    if (FAILED(hr)) return fail(hresult_text(hr));
    return static_cast<std::uint32_t>(value);
  }

  Status set_report_interval_ms(std::uint32_t interval) override {
    const HRESULT hr = sensor_->lpVtbl->put_ReportInterval(sensor_.get(), interval);
    if (FAILED(hr)) return fail(hresult_text(hr));
    return {};
  }

  // No value means the reading could not be had, which differs from 0 lux, a valid level in the
  // dark.
  std::optional<double> current_lux() override {
    Ref<LightSensorReading> reading;
    if (FAILED(sensor_->lpVtbl->GetCurrentReading(sensor_.get(), reading.put())) || !reading) {
      return std::nullopt;
    }
    FLOAT lux = 0;
    if (FAILED(reading->lpVtbl->get_IlluminanceInLux(reading.get(), &lux))) return std::nullopt;
    return static_cast<double>(lux);
  }

  Status subscribe(std::function<void(double)> on_lux) override {
    ReadingHandler* handler = ReadingHandler::make(std::move(on_lux));
    const HRESULT hr =
        sensor_->lpVtbl->add_ReadingChanged(sensor_.get(), handler->handler(), &token_);
    // With a successful add the count goes 1, 2, then 1 here, and removal later frees the handler.
    // After a failed add this release drops the last reference.
    handler->release();  // the sensor holds its own reference
    if (FAILED(hr)) return fail(hresult_text(hr));
    subscribed_ = true;
    return {};
  }

  // Does nothing without a successful subscribe(), so it can be repeated. It must come before
  // uninitialize(), which empties the `sensor_` used here.
  void unsubscribe() override {
    if (!subscribed_) return;
    sensor_->lpVtbl->remove_ReadingChanged(sensor_.get(), token_);
    subscribed_ = false;
  }

 private:
  Ref<LightSensorStatics> statics_;
  Ref<LightSensor> sensor_;
  // Identifies the one registration to remove; meaningful only while `subscribed_` is true.
  EventRegistrationToken token_{};
  bool subscribed_ = false;
};

}  // namespace

std::unique_ptr<AmbientSensor> platform_ambient_sensor() {
  // Passes a factory instead of a finished object, so the sensor can be created on the thread that
  // will use it.
  return follow_light_sensor([] { return std::make_unique<WinRtLightSensor>(); });
}

}  // namespace ambrelle
