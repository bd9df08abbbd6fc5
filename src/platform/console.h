// Writing UTF-8 text to the standard streams, whatever the console's code page.
#pragma once

#include <string_view>

namespace kestrel::platform {

void write_stdout(std::string_view utf8);
void write_stderr(std::string_view utf8);
bool stderr_is_terminal();

}  // namespace kestrel::platform
