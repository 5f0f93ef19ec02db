// WMI over COM on the display worker: the connection to root\WMI, WQL queries
// turned into rows, and WmiMonitorBrightnessMethods.WmiSetBrightness.
//
// Threading: created, used and dropped on the display worker. When COM is not
// initialised there the worker joins the multithreaded apartment (and leaves
// it when this object goes), so the program's main thread keeps its own
// apartment untouched.

#include <windows.h>

#include <oleauto.h>
#include <wbemcli.h>

#include <cstdint>
#include <string>
#include <utility>

#include "hw_display/friendly_names.hpp"
#include "system_apis.hpp"
#include "wmi_variant.hpp"
#include "support/windows/hresult_text.hpp"
#include "support/windows/wide_text.hpp"

namespace hw_display {
namespace {

using ambrelle::win::hresult_text;

// Owns one COM reference.
template <typename T>
class ComRef {
 public:
  // The reference-counted pointer behind the COM objects in this file. Copying is deleted because
  // a copied pointer would be released twice without a matching AddRef.
  ComRef() = default;
  ~ComRef() { reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For the out-parameter of a call; drops what was held.
  T** put() {
    // A COM call overwrites its out-parameter without looking at it, so a reference still held
    // here would leak.
    reset();
    return &ptr_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (ptr_ != nullptr) ptr_->Release();
    // Nulling the pointer makes a repeated reset harmless. ~WmiCom relies on that: it resets its
    // members by hand, and their own destructors then reset them again.
    ptr_ = nullptr;
  }

 private:
  T* ptr_ = nullptr;
};

// Owns one BSTR.
class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : value_(SysAllocString(text)) {}
  explicit Bstr(const std::wstring& text)
      : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

// Clears a VARIANT the system filled in.
struct VariantGuard {
  VARIANT value;
  VariantGuard() { VariantInit(&value); }
  // Frees the string or array inside the VARIANT, which is fine once wmi_value has copied the
  // contents into a row.
  ~VariantGuard() { VariantClear(&value); }
  VariantGuard(const VariantGuard&) = delete;
  VariantGuard& operator=(const VariantGuard&) = delete;
};

std::string utf8(const wchar_t* text, std::size_t length) {
  // wchar_t is 16 bits wide on Windows, so the cast only renames the code units; `length` counts
  // units, not bytes.
  return decode_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// One connection to WMI. services_ is set only once connect() has gone all the way through, and
// query() and set_brightness() test it before doing anything else.
class WmiCom final : public WmiApi {
 public:
  ~WmiCom() override {
    // References go before the apartment they live in.
    services_.reset();
    context_.reset();
    locator_.reset();
    // The cookie is set only when connect() had to join the apartment itself, so an apartment that
    // was there before is left alone.
    if (mta_cookie_ != nullptr) CoDecrementMTAUsage(mta_cookie_);
  }

  ambrelle::Status connect() override {
    // This first attempt doubles as the test for COM on this thread: CO_E_NOTINITIALIZED leads
    // into the set-up below and a second attempt, while any other failure drops to the check after
    // it.
    HRESULT result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWbemLocator, locator_.put_void());
    if (result == CO_E_NOTINITIALIZED) {
      // Keeps the multithreaded apartment alive without a CoInitializeEx on this thread; the
      // cookie is what the destructor gives back.
      result = CoIncrementMTAUsage(&mta_cookie_);
      if (FAILED(result)) return ambrelle::fail("CoIncrementMTAUsage: " + hresult_text(result));
      result = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
      // RPC_E_TOO_LATE: the process has its security already.
      if (FAILED(result) && result != RPC_E_TOO_LATE) {
        return ambrelle::fail("CoInitializeSecurity: " + hresult_text(result));
      }
      result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                locator_.put_void());
    }
    if (FAILED(result)) return ambrelle::fail("WbemLocator: " + hresult_text(result));

    // No values are set on the context; it is only created and handed to ConnectServer.
    result = CoCreateInstance(CLSID_WbemContext, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemContext,
                              context_.put_void());
    if (FAILED(result)) return ambrelle::fail("WbemContext: " + hresult_text(result));

    Bstr space(L"root\\WMI");
    // Null user and password mean the current user's identity. The max-wait flag bounds the call,
    // so an unresponsive WMI service ends in an error rather than blocking the worker for good.
    result = locator_->ConnectServer(space.get(), nullptr, nullptr, nullptr,
                                     WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, context_.get(),
                                     services_.put());
    if (FAILED(result)) return ambrelle::fail("ConnectServer: " + hresult_text(result));

    // WMI does its work in another process under the caller's identity, so the proxy must permit
    // impersonation before the first query goes through it.
    result =
        CoSetProxyBlanket(services_.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                          RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(result)) {
      // Without this, a half-prepared proxy would pass the `!services_` tests in query() and
      // set_brightness().
      services_.reset();
      return ambrelle::fail("CoSetProxyBlanket: " + hresult_text(result));
    }
    return {};
  }

  ambrelle::Result<std::vector<WmiRow>> query(std::string_view wql) override {
    if (!services_) return ambrelle::fail("not connected");
    Bstr language(L"WQL");
    Bstr text(ambrelle::win::widen(wql));
    ComRef<IEnumWbemClassObject> rows;
    HRESULT result = services_->ExecQuery(language.get(), text.get(),
                                          WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                          nullptr, rows.put());
    if (FAILED(result)) return ambrelle::fail(hresult_text(result));

    std::vector<WmiRow> out;
    for (;;) {
      ComRef<IWbemClassObject> object;
      ULONG returned = 0;
      // With return-immediately, a bad class or property shows up here.
      result = rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, object.put(), &returned);
      // An error part way through discards the rows gathered so far: the caller gets all rows or
      // an error.
      if (FAILED(result)) return ambrelle::fail(hresult_text(result));
      // The end of the rows is reported with a success code and a count of 0, so it is the count
      // that ends the loop.
      if (returned == 0) break;
      out.push_back(row_of(*object.get()));
    }
    return out;
  }

  ambrelle::Status set_brightness(const std::string& path, std::uint8_t percent) override {
    if (!services_) return ambrelle::fail("not connected");
    Bstr class_name(L"WmiMonitorBrightnessMethods");
    ComRef<IWbemClassObject> klass;
    // Fetches the class definition, not a panel's instance, because method signatures are kept on
    // the class.
    HRESULT result = services_->GetObject(class_name.get(), 0, nullptr, klass.put(), nullptr);
    if (FAILED(result)) return ambrelle::fail(hresult_text(result));
    ComRef<IWbemClassObject> signature;
    result = klass->GetMethod(L"WmiSetBrightness", 0, signature.put(), nullptr);
    // A method without in-parameters gives a success code and a null signature, hence the extra
    // pointer test before the next call goes through it.
    if (FAILED(result) || !signature) return ambrelle::fail(hresult_text(result));
    ComRef<IWbemClassObject> inputs;
    // The signature is itself a class; an instance of it carries the argument values.
    result = signature->SpawnInstance(0, inputs.put());
    if (FAILED(result)) return ambrelle::fail(hresult_text(result));

    // WmiSetBrightness(uint32 Timeout, uint8 Brightness).
    VARIANT timeout = wmi_uint32(0);
    result = inputs->Put(L"Timeout", 0, &timeout, 0);
    if (FAILED(result)) return ambrelle::fail(hresult_text(result));
    // Both argument VARIANTs hold plain integers and own no memory, so they need no VariantGuard.
    // A percent of 80 travels as VT_UI1 with the value 80; the range is not checked here, as
    // PanelControl caps it at 100.
    VARIANT brightness = wmi_uint8(percent);
    result = inputs->Put(L"Brightness", 0, &brightness, 0);
    if (FAILED(result)) return ambrelle::fail(hresult_text(result));

    Bstr object(ambrelle::win::widen(path));
    Bstr method(L"WmiSetBrightness");
    // `object` is the instance path that a row gave as __PATH. With flags 0 the call is
    // synchronous, and the two null out-parameters mean that only the HRESULT comes back.
    result = services_->ExecMethod(object.get(), method.get(), 0, nullptr, inputs.get(), nullptr,
                                   nullptr);
    if (FAILED(result)) return ambrelle::fail(hresult_text(result));
    return {};
  }

 private:
  // Every property of the object, system properties included (__PATH).
  static WmiRow row_of(IWbemClassObject& object) {
    WmiRow row;
    // A failure gives an empty row, not an error; readers that look a property up in it find
    // nothing and skip the row.
    if (FAILED(object.BeginEnumeration(0))) return row;
    for (;;) {
      BSTR name = nullptr;
      VariantGuard value;
      // Compared with WBEM_S_NO_ERROR and not tested with FAILED, because running out of
      // properties is a success code too. An error here also ends the loop and keeps the
      // properties read so far.
      if (object.Next(0, &name, &value.value, nullptr, nullptr) != WBEM_S_NO_ERROR) break;
      row.insert_or_assign(utf8(name, SysStringLen(name)), wmi_value(value.value));
      // Each successful Next allocates a new name that the caller must free; the value is cleared
      // by its guard at the end of the pass.
      SysFreeString(name);
    }
    object.EndEnumeration();
    return row;
  }

  CO_MTA_USAGE_COOKIE mta_cookie_ = nullptr;
  ComRef<IWbemLocator> locator_;
  ComRef<IWbemContext> context_;
  ComRef<IWbemServices> services_;
};

}  // namespace

// Makes no COM call yet, so it cannot report a missing WMI; that shows up in connect().
std::unique_ptr<WmiApi> make_wmi_api() {
  return std::make_unique<WmiCom>();
}

}  // namespace hw_display
