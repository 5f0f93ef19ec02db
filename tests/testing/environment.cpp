#include "testing/environment.hpp"

#include <cstdlib>

namespace ambrelle::testing {

void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // _putenv_s updates the C runtime and the process environment that
  // started programs inherit; an empty value removes the variable.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, previous_); }

}  // namespace ambrelle::testing
