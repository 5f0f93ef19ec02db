#pragma once
// A shared library loaded at run time rather than linked, so that a run that
// never needs it never maps it, and its calls bound by name.
//
//   SharedLibrary curl;
//   if (!curl.open("libcurl.so.4", why)) ...
//   curl.bind("curl_easy_init", api.easy_init);
//   if (!curl.missing().empty()) ...
//
// A library once opened stays loaded for the rest of the process: its
// constructors have run and its calls may be in use anywhere, and unloading
// is what is unsafe. Threading: one thread opens and binds; the calls bound
// are plain function pointers from then on.

#include <string>

namespace ambrelle {

class SharedLibrary {
 public:
  // Loads `file` (a soname or a path); false, with the loader's reason in
  // `why`, when it cannot.
  bool open(const char* file, std::string& why);

  // Sets `slot` to the library's call `name`, or to nullptr when it has none.
  template <typename Call>
  void bind(const char* name, Call& slot) {
    // POSIX guarantees that a function's address survives the trip through void*.
    slot = reinterpret_cast<Call>(symbol(name));
    if (slot == nullptr && missing_.empty()) missing_ = name;
  }
  // The first call bind() did not find; empty while all were found.
  const std::string& missing() const { return missing_; }

 private:
  void* symbol(const char* name) const;

  void* handle_ = nullptr;
  std::string missing_;
};

}  // namespace ambrelle
