// Linux: no Windows state; the error codes the scan reports are Windows'.
#include "platform/system_info.h"

namespace kestrel::platform {

bool has_windows_state() { return false; }

std::string system_error_text(std::uint32_t /*code*/) { return {}; }

}  // namespace kestrel::platform
