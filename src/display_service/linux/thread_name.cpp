#include "display_service/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace ambrelle {

void set_current_thread_name(std::string_view name) {
  // Linux keeps at most 15 bytes of a thread's name.
  std::string kept(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace ambrelle
