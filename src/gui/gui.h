// The player window: the program's default mode (Windows build).
#pragma once

namespace kestrel {

// Runs the window until it is closed; the message loop's exit code.
int run_gui_app();

}  // namespace kestrel
