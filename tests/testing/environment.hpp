#pragma once
// Sets or removes an environment variable for the test and the programs it
// starts, putting the old value back afterwards.

#include <optional>
#include <string>

namespace ambrelle::testing {

void set_env(const std::string& name, const std::optional<std::string>& value);

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace ambrelle::testing
