// Writing UTF-8 text to the standard streams, whatever the console's code page.
#pragma once

#include <string_view>

namespace kestrel::platform {

void write_stdout(std::string_view utf8);
void write_stderr(std::string_view utf8);
bool stderr_is_terminal();

// The window mode started by a double click: a console program gets a
// console of its own, which would stay open behind the window. When this
// process is the only one attached to its console, the console is released
// (and its window closes); started from a terminal, the console is shared
// and kept. Nothing on systems without such consoles.
void release_console_if_sole_user();

}  // namespace kestrel::platform
