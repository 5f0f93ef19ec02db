// The Windows location service (WinRT Geolocator) behind
// os_geolocation_api(): the WinRT calls of one query, made on the query
// thread in the multithreaded apartment. The order around them is in
// os_location_query.cpp.
//
// Threading: a WinRtGeolocation lives and dies on one query thread, but for
// request_access(), which may run on the UI thread while the query thread
// waits for it (the access request is documented to be made there). Its
// completion handlers are called on a pool thread of the system and only
// signal the query thread; cancel() comes from the thread that stops the
// query and only ends the query thread's wait.

#include <windows.h>

#include <activation.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "location/os_location_query.hpp"
#include "location/windows/winrt_geolocation.hpp"
#include "support/windows/hresult_text.hpp"

namespace ambrelle {
namespace {

using namespace winrt;
using win::hresult_text;

// The completion handler given to one async operation: it records how the
// operation ended and wakes the thread waiting for it. Reference-counted,
// since the operation may hold it after the waiter is done; agile, so the
// system may call it from any thread.
template <typename Operation>
class Completion {
 public:
  static Completion* make() { return new Completion(); }

  CompletedHandler<Operation>* handler() { return &face_.handler; }

  // Blocks until the operation has completed, or until interrupt(); its
  // final status (Canceled when interrupted).
  AsyncStatus wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_; });
    return status_;
  }

  void interrupt() {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    status_ = AsyncStatus::Canceled;
    done_.notify_all();
  }

  void release() { Release(handler()); }

 private:
  // What the system holds: the handler, then the way back to its owner.
  struct Face {
    CompletedHandler<Operation> handler;
    Completion* owner;
  };
  static_assert(std::is_standard_layout_v<Face>);

  Completion() : face_{{&kVtbl}, this} {}

  static Completion* self(CompletedHandler<Operation>* handler) {
    return reinterpret_cast<Face*>(handler)->owner;
  }

  static HRESULT STDMETHODCALLTYPE QueryInterface(CompletedHandler<Operation>* handler, REFIID iid,
                                                  void** object) {
    if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kIidAgileObject) ||
        IsEqualIID(iid, kIidCompletedHandler<Operation>)) {
      AddRef(handler);
      *object = handler;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE AddRef(CompletedHandler<Operation>* handler) {
    return self(handler)->refs_.fetch_add(1) + 1;
  }
  static ULONG STDMETHODCALLTYPE Release(CompletedHandler<Operation>* handler) {
    Completion* completion = self(handler);
    const ULONG left = completion->refs_.fetch_sub(1) - 1;
    if (left == 0) delete completion;
    return left;
  }
  static HRESULT STDMETHODCALLTYPE Invoke(CompletedHandler<Operation>* handler, Operation*,
                                          AsyncStatus status) {
    Completion* completion = self(handler);
    std::lock_guard lock(completion->mutex_);
    completion->finished_ = true;
    completion->status_ = status;
    completion->done_.notify_all();
    return S_OK;
  }

  static constexpr CompletedHandlerVtbl<Operation> kVtbl{{QueryInterface, AddRef, Release}, Invoke};

  Face face_;
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;                      // guarded by mutex_
  AsyncStatus status_ = AsyncStatus::Started;  // guarded by mutex_
};

// Lets the thread that stops a query end the query thread's wait.
class Interruption {
 public:
  void interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    if (current_) current_();
  }
  // `end_wait` ends the wait under way, until clear(); false when the query
  // was interrupted already.
  bool set(std::function<void()> end_wait) {
    std::lock_guard lock(mutex_);
    if (interrupted_) return false;
    current_ = std::move(end_wait);
    return true;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    current_ = nullptr;
  }

 private:
  std::mutex mutex_;
  bool interrupted_ = false;          // guarded by mutex_
  std::function<void()> current_;     // guarded by mutex_
};

// Waits for `operation` and gives the text of its failure, if it failed.
template <typename Operation>
Status await(Operation* operation, Interruption& interruption) {
  Completion<Operation>* completion = Completion<Operation>::make();
  HRESULT hr = operation->lpVtbl->put_Completed(operation, completion->handler());
  AsyncStatus status = AsyncStatus::Error;
  if (SUCCEEDED(hr)) {
    if (interruption.set([completion] { completion->interrupt(); })) {
      status = completion->wait();
      interruption.clear();
    } else {
      status = AsyncStatus::Canceled;
    }
  }
  completion->release();
  if (FAILED(hr)) return fail(fmt::format("could not wait for it: {}", hresult_text(hr)));
  switch (status) {
    case AsyncStatus::Completed:
      return {};
    case AsyncStatus::Canceled:
      return fail("it was cancelled");
    default:
      break;
  }
  Ref<IAsyncInfo> info;
  HRESULT code = E_FAIL;
  if (SUCCEEDED(operation->lpVtbl->inspectable.unknown.QueryInterface(operation, kIidAsyncInfo,
                                                                      info.put_void()))) {
    info->get_ErrorCode(&code);
  }
  return fail(hresult_text(code));
}

class WinRtGeolocation final : public GeolocationApi {
 public:
  Status initialize() override {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return fail(hresult_text(hr));
    return {};
  }

  void uninitialize() override {
    // Every interface goes before the apartment does.
    position_.reset();
    geolocator_.reset();
    access_.reset();
    CoUninitialize();
  }

  Status request_access() override {
    Ref<GeolocatorStatics> statics;
    HRESULT hr = factory(kIidGeolocatorStatics, statics.put_void());
    if (hr == CO_E_NOTINITIALIZED) {
      // Keeps the multithreaded apartment alive for the rest of the process;
      // the cookie is never handed back.
      CO_MTA_USAGE_COOKIE cookie{};
      CoIncrementMTAUsage(&cookie);
      hr = factory(kIidGeolocatorStatics, statics.put_void());
    }
    if (FAILED(hr)) return fail(hresult_text(hr));
    hr = statics->lpVtbl->RequestAccessAsync(statics.get(), access_.put());
    if (FAILED(hr)) return fail(hresult_text(hr));
    return {};
  }

  Result<int> access_status() override {
    if (auto done = await(access_.get(), interruption_); !done) return fail(done.error());
    GeolocationAccessStatus status = 0;
    const HRESULT hr = access_->lpVtbl->GetResults(access_.get(), &status);
    if (FAILED(hr)) return fail(hresult_text(hr));
    return static_cast<int>(status);
  }

  Status create_geolocator() override {
    Ref<IActivationFactory> activation;
    HRESULT hr = factory(kIidActivationFactory, activation.put_void());
    if (FAILED(hr)) return fail(hresult_text(hr));
    Ref<IInspectable> instance;
    hr = activation->ActivateInstance(instance.put());
    if (FAILED(hr)) return fail(hresult_text(hr));
    hr = instance->QueryInterface(kIidGeolocator, geolocator_.put_void());
    if (FAILED(hr)) return fail(hresult_text(hr));
    return {};
  }

  Status request_position() override {
    const HRESULT hr = geolocator_->lpVtbl->GetGeopositionAsync(geolocator_.get(), position_.put());
    if (FAILED(hr)) return fail(hresult_text(hr));
    return {};
  }

  void cancel() override { interruption_.interrupt(); }

  Result<GeoPoint> position() override {
    if (auto done = await(position_.get(), interruption_); !done) return fail(done.error());
    Ref<Geoposition> position;
    HRESULT hr = position_->lpVtbl->GetResults(position_.get(), position.put());
    if (FAILED(hr)) return fail(hresult_text(hr));
    Ref<IInspectable> coordinate;
    hr = position->lpVtbl->get_Coordinate(position.get(), coordinate.put());
    if (FAILED(hr)) return fail(hresult_text(hr));
    Ref<GeocoordinateWithPoint> with_point;
    hr = coordinate->QueryInterface(kIidGeocoordinateWithPoint, with_point.put_void());
    if (FAILED(hr)) return fail(hresult_text(hr));
    Ref<Geopoint> point;
    hr = with_point->lpVtbl->get_Point(with_point.get(), point.put());
    if (FAILED(hr)) return fail(hresult_text(hr));
    BasicGeoposition basic{};
    hr = point->lpVtbl->get_Position(point.get(), &basic);
    if (FAILED(hr)) return fail(hresult_text(hr));
    return GeoPoint{basic.Latitude, basic.Longitude};
  }

 private:
  static HRESULT factory(REFIID iid, void** object) {
    HSTRING_HEADER header{};
    HSTRING name = nullptr;
    HRESULT hr = WindowsCreateStringReference(
        kGeolocatorClass, static_cast<UINT32>(std::size(kGeolocatorClass) - 1), &header, &name);
    if (FAILED(hr)) return hr;
    return RoGetActivationFactory(name, iid, object);
  }

  Interruption interruption_;
  Ref<AccessOperation> access_;
  Ref<Geolocator> geolocator_;
  Ref<PositionOperation> position_;
};

}  // namespace

GeolocationApiFactory os_geolocation_api() {
  return [] { return std::make_unique<WinRtGeolocation>(); };
}

const GeolocationPlatform& os_geolocation_platform() { return kWinRtGeolocation; }

}  // namespace ambrelle
