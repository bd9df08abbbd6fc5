// Fatal-signal handler: describes the fault with the Windows exception code
// that matches it, hands it to the program's callback, then lets the signal's
// default action end the process.
#include "platform/crash.h"

#include <csignal>
#include <cstdlib>

#include <execinfo.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace kestrel::platform {
namespace {

CrashCallback g_callback = nullptr;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

std::uint32_t exception_code(int sig, int si_code) {
  switch (sig) {
    case SIGSEGV: return 0xC0000005;  // ACCESS_VIOLATION
    case SIGBUS: return si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;  // misaligned / in-page
    case SIGILL: return si_code == ILL_PRVOPC ? 0xC0000096 : 0xC000001D;  // privileged / illegal
    case SIGTRAP: return 0x80000003;  // BREAKPOINT
    case SIGFPE:
      switch (si_code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTSUB: return 0xC000008C;
        default: return 0xC0000090;  // FLT_INVALID_OPERATION
      }
    default: return 0;
  }
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  CrashInfo crash;
  crash.pid = static_cast<unsigned long>(getpid());
  crash.tid = static_cast<unsigned long>(syscall(SYS_gettid));
  crash.frame_count = static_cast<unsigned>(
      backtrace(const_cast<void**>(crash.frames), static_cast<int>(CrashInfo::kMaxFrames)));
  crash.has_exception = true;
  crash.code = exception_code(sig, info != nullptr ? info->si_code : 0);
  crash.address = info != nullptr ? info->si_addr : nullptr;
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (uc != nullptr) {
    crash.address = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
    if (sig == SIGSEGV && info != nullptr) {
      // The page-fault error code says what the access was.
      const auto err = uc->uc_mcontext.gregs[REG_ERR];
      crash.access = (err & 0x10) ? FaultAccess::execute
                     : (err & 0x2) ? FaultAccess::write
                                   : FaultAccess::read;
      crash.access_address = info->si_addr;
    }
  }
#else
  (void)context;
  if (sig == SIGSEGV && info != nullptr) {
    crash.access = FaultAccess::read;
    crash.access_address = info->si_addr;
  }
#endif
  if (g_callback != nullptr) g_callback(crash);
  // Returning re-runs the faulting instruction under the default action.
  signal(sig, SIG_DFL);
  if (sig == SIGTRAP) raise(sig);
}

}  // namespace

void install_crash_handler(CrashCallback callback) {
  g_callback = callback;
  // backtrace() loads its unwinder on first use; do that now, not in the handler.
  void* warm[1];
  backtrace(warm, 1);
  // A separate stack, so a stack overflow can still be reported.
  static char alt_stack[1 << 16];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

void show_error_box(const std::wstring&, const std::wstring&) {}

}  // namespace kestrel::platform
