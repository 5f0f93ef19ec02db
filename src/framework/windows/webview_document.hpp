#pragma once
// The document of one window, made by the runtime once its environment is
// ready (webview_host.hpp). Main thread.

#include <windows.h>

#include <memory>

#include "framework/windows/com_object.hpp"
#include "framework/windows/webview2.hpp"
#include "framework/windows/webview_host.hpp"

namespace ambrelle::win {

// Starts making the webview in `window`; the document reports its progress
// and failure through `events`.
std::unique_ptr<DocumentHost> make_webview_document(ComRef<wv2::Environment> environment,
                                                    HWND window, DocumentSetup setup,
                                                    DocumentEvents& events, bool developer_tools);

}  // namespace ambrelle::win
