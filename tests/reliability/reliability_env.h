#pragma once
// What the reliability tests share: how many trials to run (PS_RELIABILITY_TRIALS), their
// seed (PS_RELIABILITY_SEED), a random source that gives the same sequence everywhere,
// and snapshots of file trees to compare before and after a run.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "tests/support/test_env.h"

namespace reltest {

// A positive number from the environment, or fallback.
inline unsigned long EnvNumber(const wchar_t* name, unsigned long fallback) {
  wchar_t text[32] = {};
  const DWORD n = GetEnvironmentVariableW(name, text, 32);
  if (n == 0 || n >= 32) return fallback;
  wchar_t* end = nullptr;
  const unsigned long value = wcstoul(text, &end, 10);
  return (end && *end == L'\0' && value > 0) ? value : fallback;
}

// Trials for this run: PS_RELIABILITY_TRIALS (make reliability sets 30), else the CI
// count. Printed, so that every log of a run says what it covered.
inline unsigned Trials(unsigned ciCount) {
  const unsigned long trials = EnvNumber(L"PS_RELIABILITY_TRIALS", ciCount);
  std::printf("[reliability] PS_RELIABILITY_TRIALS=%lu\n", trials);
  return static_cast<unsigned>(trials);
}

inline uint64_t BaseSeed() {
  const uint64_t seed = EnvNumber(L"PS_RELIABILITY_SEED", 20240611);
  static bool printed = false;
  if (!printed) std::printf("[reliability] PS_RELIABILITY_SEED=%llu\n", static_cast<unsigned long long>(seed));
  printed = true;
  return seed;
}

// splitmix64: fully defined, so a seed gives the same trials with every compiler.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (n > 0).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  // lo .. hi inclusive.
  uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(static_cast<uint32_t>(items.size()))];
  }

 private:
  uint64_t state_;
};

inline uint64_t Hash(const std::string& bytes) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

inline std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c >= 32 && c < 127) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

inline std::wstring Upper(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

struct Entry {
  bool folder = false;
  DWORD attributes = 0;
  uint64_t size = 0;
  uint64_t hash = 0;  // of the content, for files under a hashed root
  uint64_t written = 0;  // last write time
};
// A hash prefix no path starts with: AddTree then hashes nothing.
inline const std::wstring kHashNothing(1, L'\x01');

// Full path (upper case) -> what is there.
using Tree = std::map<std::wstring, Entry>;

// Every file and folder under root (recursive). Files whose path starts with hashPrefix
// (upper case; all files when it is empty) get the content's hash; others are compared
// by size, attributes and time of the last write.
inline void AddTree(Tree& tree, const std::wstring& root, bool recursive = true,
                    const std::wstring& hashPrefix = L"") {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW((root + L"\\*").c_str(), &data));
  if (!find) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = root + L"\\" + name;
    // A link leads out of the prefix (to the host's folders): not ours to watch.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    Entry entry;
    entry.attributes = data.dwFileAttributes;
    entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::wstring key = Upper(path);
    entry.written = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    if (!entry.folder) {
      entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      if (key.rfind(hashPrefix, 0) == 0) entry.hash = Hash(pstest::ReadBytes(path));
    }
    tree[key] = entry;
    if (entry.folder && recursive) AddTree(tree, path, true, hashPrefix);
  } while (FindNextFileW(find.get(), &data));
}

// The differences between two snapshots: paths added, changed (content, size or
// attributes) or gone.
struct TreeDiff {
  std::vector<std::wstring> added, changed, removed;
  bool empty() const { return added.empty() && changed.empty() && removed.empty(); }
};

inline TreeDiff Compare(const Tree& before, const Tree& after) {
  TreeDiff diff;
  for (const auto& [path, entry] : after) {
    const auto old = before.find(path);
    if (old == before.end()) {
      diff.added.push_back(path);
    } else if (old->second.folder != entry.folder || old->second.hash != entry.hash ||
               old->second.size != entry.size || old->second.attributes != entry.attributes ||
               (!entry.folder && old->second.written != entry.written)) {
      diff.changed.push_back(path);
    }
  }
  for (const auto& [path, entry] : before) {
    if (!after.count(path)) diff.removed.push_back(path);
  }
  return diff;
}

// Every value name under the update key (not only the q7cmdN run).
inline std::vector<std::wstring> UpdateKeyValueNames() {
  std::vector<std::wstring> names;
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2\\Update", 0, KEY_READ,
                    key.put()) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// Lines of a log as written (bytes between CR LF).
inline std::vector<std::string> LogLines(const std::wstring& path) {
  std::vector<std::string> lines;
  const std::string bytes = pstest::ReadBytes(path);
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace reltest
