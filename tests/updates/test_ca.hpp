#pragma once
// The local update server's certificate authority, trusted for one test run.
// libcurl is handed the CA file instead (HttpClientOptions::ca_file), so on
// Linux there is nothing to do. WinHTTP trusts only the system's store: under
// Wine the CA goes into the current user's root store of the test's own
// throwaway prefix, and out again at the end. Outside Wine it is refused, so
// that a test never adds a root to a real machine's store.

#include <string>

#include "support/result.hpp"

namespace ambrelle {

#if defined(_WIN32)
Status trust_test_ca(const std::string& pem);
void distrust_test_ca();
#else
inline Status trust_test_ca(const std::string&) { return {}; }
inline void distrust_test_ca() {}
#endif

}  // namespace ambrelle
