#pragma once
// The JSON text frames the server sends to the desktop page (the tray
// image); the documents' frames are the bridge's (bridge/document_bridge.hpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.hpp"

namespace ambrelle::web {

// {"kind":"icon","version":n,"width":w,"height":h,"rgba":"<base64>"}
std::string icon_message(const Image& image, std::uint64_t version);

std::string base64(const std::vector<std::uint8_t>& bytes);

}  // namespace ambrelle::web
