// Opening an address in the user's web browser.
#pragma once

#include <string>

namespace kestrel::platform {

// Asks the desktop to open url in the default browser and waits until the
// request has been handed over. Silently does nothing where there is no
// desktop to ask (Linux without a display).
void open_in_browser(const std::string& url);

}  // namespace kestrel::platform
