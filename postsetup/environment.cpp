#include "postsetup/environment.h"

#include <windows.h>

std::wstring EnvironmentValue(const wchar_t* name) {
  std::wstring value;
  DWORD capacity = 256;
  // The value may change between the size query and the read; a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    value.resize(capacity);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), capacity);
    if (n == 0) return std::wstring();
    if (n < capacity) {
      value.resize(n);
      return value;
    }
    capacity = n;
  }
  return std::wstring();
}
