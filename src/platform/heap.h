// How the C library's heap treats the panel's large, short-lived texts.
#pragma once

namespace kestrel::platform {

// Keeps blocks below a mebibyte, once freed, in the process's heap for the
// next allocation instead of handing their pages back to the system. Every
// report the panel takes allocates and frees texts of hundreds of
// kilobytes (the inflated body, the findings); pages handed back would be
// faulted in again, one by one, for the next report. Larger blocks still
// go back as soon as they are freed. Call once, before threads start.
void keep_freed_blocks_for_reuse();

}  // namespace kestrel::platform
