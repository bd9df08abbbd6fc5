// Win32 handles closed when they leave scope (internal to the Win32 layer):
// one template, and one traits struct per kind of handle naming its type,
// its "no handle" value and how it is closed.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <wincrypt.h>
#include <winhttp.h>

namespace kestrel::platform {

template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool valid() const { return Traits::valid(h_); }
  explicit operator bool() const { return valid(); }
  Handle get() const { return h_; }
  // For functions that hand a new handle out through a pointer.
  Handle* receive() {
    reset();
    return &h_;
  }
  Handle release() {
    const Handle h = h_;
    h_ = Traits::none();
    return h;
  }
  void reset(Handle h = Traits::none()) {
    if (valid()) Traits::close(h_);
    h_ = h;
  }

 private:
  Handle h_ = Traits::none();
};

// Kernel objects: files, volumes, processes, threads, snapshots, tokens.
// Both null and INVALID_HANDLE_VALUE mean "no handle": Win32 functions
// disagree on which one reports a failure.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle none() { return nullptr; }
  static bool valid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(Handle h) { CloseHandle(h); }
};
using ScopedHandle = UniqueHandle<KernelHandleTraits>;

// FindFirstFileExW searches.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle none() { return INVALID_HANDLE_VALUE; }
  static bool valid(Handle h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void close(Handle h) { FindClose(h); }
};
using FindHandle = UniqueHandle<FindHandleTraits>;

struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle none() { return nullptr; }
  static bool valid(Handle h) { return h != nullptr; }
  static void close(Handle h) { RegCloseKey(h); }
};
using RegistryKeyHandle = UniqueHandle<RegistryKeyTraits>;

// WinHTTP sessions, connections and requests.
struct InternetHandleTraits {
  using Handle = HINTERNET;
  static Handle none() { return nullptr; }
  static bool valid(Handle h) { return h != nullptr; }
  static void close(Handle h) { WinHttpCloseHandle(h); }
};
using InternetHandle = UniqueHandle<InternetHandleTraits>;

struct SocketHandleTraits {
  using Handle = SOCKET;
  static Handle none() { return INVALID_SOCKET; }
  static bool valid(Handle h) { return h != INVALID_SOCKET; }
  static void close(Handle h) { closesocket(h); }
};
using SocketHandle = UniqueHandle<SocketHandleTraits>;

// CryptoAPI providers and hashes.
struct CryptProviderTraits {
  using Handle = HCRYPTPROV;
  static Handle none() { return 0; }
  static bool valid(Handle h) { return h != 0; }
  static void close(Handle h) { CryptReleaseContext(h, 0); }
};
using CryptProviderHandle = UniqueHandle<CryptProviderTraits>;

struct CryptHashTraits {
  using Handle = HCRYPTHASH;
  static Handle none() { return 0; }
  static bool valid(Handle h) { return h != 0; }
  static void close(Handle h) { CryptDestroyHash(h); }
};
using CryptHashHandle = UniqueHandle<CryptHashTraits>;

// Memory the system allocated for the caller: LocalAlloc (security
// descriptors, SID strings, FormatMessage texts) and CoTaskMemAlloc (shell
// folder paths).
struct LocalMemoryTraits {
  using Handle = void*;
  static Handle none() { return nullptr; }
  static bool valid(Handle h) { return h != nullptr; }
  static void close(Handle h) { LocalFree(h); }
};
using LocalMemory = UniqueHandle<LocalMemoryTraits>;

struct TaskMemoryTraits {
  using Handle = wchar_t*;
  static Handle none() { return nullptr; }
  static bool valid(Handle h) { return h != nullptr; }
  static void close(Handle h) { CoTaskMemFree(h); }
};
using TaskMemoryText = UniqueHandle<TaskMemoryTraits>;

}  // namespace kestrel::platform
