#pragma once
// What our own declarations of WinRT interfaces share: GUIDs checked against
// their textual form at compile time, the IUnknown and IInspectable slots a
// C-style vtable starts with, and the system's own interface IDs.

#include <windows.h>

#include <hstring.h>
#include <inspectable.h>

#include <cstddef>

namespace ambrelle::winrt {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" to a GUID, at compile time.
constexpr unsigned hex_digit(char c) {
  return c >= '0' && c <= '9'   ? unsigned(c - '0')
         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                : throw "not a hex digit";
}
constexpr unsigned long long hex_field(const char* text, int digits) {
  unsigned long long value = 0;
  for (int i = 0; i < digits; ++i) value = value * 16 + hex_digit(text[i]);
  return value;
}
template <std::size_t N>
constexpr GUID guid_from_text(const char (&text)[N]) {
  static_assert(N == 37, "a GUID is 36 characters");
  GUID guid{};
  guid.Data1 = static_cast<unsigned long>(hex_field(text, 8));
  guid.Data2 = static_cast<unsigned short>(hex_field(text + 9, 4));
  guid.Data3 = static_cast<unsigned short>(hex_field(text + 14, 4));
  guid.Data4[0] = static_cast<unsigned char>(hex_field(text + 19, 2));
  guid.Data4[1] = static_cast<unsigned char>(hex_field(text + 21, 2));
  for (int i = 0; i < 6; ++i) {
    guid.Data4[2 + i] = static_cast<unsigned char>(hex_field(text + 24 + 2 * i, 2));
  }
  return guid;
}
constexpr bool same_guid(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

using Slot = void*;  // a slot our code never calls

// clang-format off

template <typename Self>
struct UnknownSlots {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self* self, REFIID iid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self* self);
  ULONG(STDMETHODCALLTYPE* Release)(Self* self);
};

template <typename Self>
struct InspectableSlots {
  UnknownSlots<Self> unknown;
  HRESULT(STDMETHODCALLTYPE* GetIids)(Self* self, ULONG* count, IID** iids);
  HRESULT(STDMETHODCALLTYPE* GetRuntimeClassName)(Self* self, HSTRING* name);
  HRESULT(STDMETHODCALLTYPE* GetTrustLevel)(Self* self, TrustLevel* level);
};

// clang-format on

// Slot numbers as the SDK declares them (IUnknown 0-2, IInspectable 3-5).
constexpr std::size_t slot(std::size_t offset) {
  return offset / sizeof(void*);
}

// The system's own interfaces, defined here so that nothing
// depends on which IIDs the toolchain's import libraries carry.
inline constexpr GUID kIidUnknown = guid_from_text("00000000-0000-0000-C000-000000000046");
inline constexpr GUID kIidActivationFactory =
    guid_from_text("00000035-0000-0000-C000-000000000046");
inline constexpr GUID kIidAsyncInfo = guid_from_text("00000036-0000-0000-C000-000000000046");
inline constexpr GUID kIidAgileObject = guid_from_text("94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90");

// An owned reference to an interface of ours (C-style vtable) or of the SDK's.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_ == nullptr) return;
    if constexpr (requires { p_->lpVtbl->inspectable; }) {
      p_->lpVtbl->inspectable.unknown.Release(p_);
    } else {
      p_->Release();
    }
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace ambrelle::winrt
