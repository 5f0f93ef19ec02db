#pragma once
// Small COM helpers for the WebView2 code: a reference that releases what it
// holds, and handler objects made from a function.
//
// Threading: WebView2 calls handlers on the thread that made its objects
// (the main thread); the counts are atomic all the same.

#include <atomic>
#include <functional>
#include <utility>

#include "framework/windows/webview2.hpp"

namespace ambrelle::win {

// Releases through IUnknown: every WebView2 interface starts with it.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* p) : p_(p) {}  // takes over one reference
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    reset();
    p_ = std::exchange(other.p_, nullptr);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (p_ != nullptr) reinterpret_cast<IUnknown*>(p_)->Release();
    p_ = nullptr;
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // A new reference to what `p` points at (AddRef).
  static ComRef share(T* p) {
    if (p != nullptr) reinterpret_cast<IUnknown*>(p)->AddRef();
    return ComRef(p);
  }

 private:
  T* p_ = nullptr;
};

// A handler object answering QueryInterface for `iid` and IUnknown, calling
// `invoke` for each Invoke. Made with one reference, which the ComRef holds.
template <typename A, typename B>
ComRef<wv2::Handler<A, B>> make_handler(const GUID& iid, std::function<HRESULT(A, B)> invoke) {
  struct Object {
    wv2::Handler<A, B> face;  // first: the interface pointer is the object's address
    std::atomic<ULONG> refs{1};
    GUID iid;
    std::function<HRESULT(A, B)> invoke;

    static Object* self(wv2::Handler<A, B>* face) { return reinterpret_cast<Object*>(face); }
    static HRESULT STDMETHODCALLTYPE query(wv2::Handler<A, B>* face, REFIID riid, void** out) {
      if (out == nullptr) return E_POINTER;
      if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, self(face)->iid)) {
        *out = face;
        add_ref(face);
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE add_ref(wv2::Handler<A, B>* face) { return ++self(face)->refs; }
    static ULONG STDMETHODCALLTYPE release(wv2::Handler<A, B>* face) {
      const ULONG left = --self(face)->refs;
      if (left == 0) delete self(face);
      return left;
    }
    static HRESULT STDMETHODCALLTYPE call(wv2::Handler<A, B>* face, A a, B b) {
      // A copy: the function may drop the last reference to this object.
      auto invoke = self(face)->invoke;
      return invoke ? invoke(a, b) : S_OK;
    }
  };
  static const typename wv2::Handler<A, B>::Vtbl table{&Object::query, &Object::add_ref,
                                                       &Object::release, &Object::call};
  auto* object = new Object{{&table}, {}, iid, std::move(invoke)};
  object->refs.store(1);
  return ComRef<wv2::Handler<A, B>>(&object->face);
}

}  // namespace ambrelle::win
