#include "network/http_client.hpp"

namespace ambrelle {

const std::string_view kUserAgent = AMBRELLE_USER_AGENT;

}  // namespace ambrelle
