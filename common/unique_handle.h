#pragma once
// Move-only owners for Win32 handles. Traits give the invalid value and the close call.
// Closing never changes GetLastError(): callers log the error of the call that failed
// after the handles of that scope have gone.
#include <windows.h>

#include <utility>

template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() noexcept = default;
  explicit UniqueResource(Type value) noexcept : value_(value) {}
  ~UniqueResource() { reset(); }

  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Type get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }

  Type release() noexcept { return std::exchange(value_, Traits::Invalid()); }

  void reset(Type value = Traits::Invalid()) noexcept {
    Type old = std::exchange(value_, value);
    if (old != Traits::Invalid()) {
      const DWORD saved = GetLastError();
      Traits::Close(old);
      SetLastError(saved);
    }
  }

  // For out-parameters of the API (RegOpenKeyExW and friends): releases what is held.
  Type* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Type value_ = Traits::Invalid();
};

namespace handle_traits {
// CreateMutexW, CreateSemaphoreW, CreateFileMappingW, OpenProcess...: NULL on failure.
struct Kernel {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { CloseHandle(h); }
};
// CreateFileW: INVALID_HANDLE_VALUE on failure.
struct File {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { CloseHandle(h); }
};
struct Find {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { FindClose(h); }
};
struct RegKey {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { RegCloseKey(h); }
};
struct Module {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { FreeLibrary(h); }
};
struct Local {
  using Type = HLOCAL;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { LocalFree(h); }
};
struct View {
  using Type = void*;
  static Type Invalid() { return nullptr; }
  static void Close(Type p) { UnmapViewOfFile(p); }
};
}  // namespace handle_traits

using UniqueHandle = UniqueResource<handle_traits::Kernel>;
using UniqueFile = UniqueResource<handle_traits::File>;
using UniqueFind = UniqueResource<handle_traits::Find>;
using UniqueKey = UniqueResource<handle_traits::RegKey>;
using UniqueModule = UniqueResource<handle_traits::Module>;
using UniqueLocal = UniqueResource<handle_traits::Local>;
using UniqueView = UniqueResource<handle_traits::View>;

// Both handles of a started process.
struct UniqueProcessInfo {
  UniqueHandle process;
  UniqueHandle thread;
  DWORD processId = 0;

  UniqueProcessInfo() = default;
  explicit UniqueProcessInfo(const PROCESS_INFORMATION& pi)
      : process(pi.hProcess), thread(pi.hThread), processId(pi.dwProcessId) {}
};
