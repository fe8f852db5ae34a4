#include "bench/bench_driver/plan_steps.h"

#include "common/text_format.h"
#include "common/unique_handle.h"

namespace {

constexpr wchar_t kProductKey[] = L"Software\\Orvane\\Parcel Studio2";
constexpr wchar_t kUpdateKey[] = L"Software\\Orvane\\Parcel Studio2\\Update";

LSTATUS CreateKey(const std::wstring& path, UniqueKey& key) {
  return RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                         key.put(), nullptr);
}

LSTATUS SetText(HKEY key, const std::wstring& name, const std::wstring& text) {
  return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

LSTATUS WriteCopyList(unsigned long count, const std::wstring& source,
                      const std::wstring& destination) {
  UniqueKey key;
  if (LSTATUS s = CreateKey(kUpdateKey, key); s != ERROR_SUCCESS) return s;
  for (unsigned long i = 0; i < count; ++i) {
    const std::wstring text = Format(L"copy \"%ls\\f%05lu.dat\" \"%ls\\f%05lu.dat\"", source.c_str(),
                                     i, destination.c_str(), i);
    if (LSTATUS s = SetText(key.get(), Format(L"q7cmd%lu", i), text); s != ERROR_SUCCESS) return s;
  }
  // Helper reads up to the first gap: a longer list left by an earlier step must end here.
  for (unsigned long i = count;; ++i) {
    const std::wstring name = Format(L"q7cmd%lu", i);
    if (RegDeleteValueW(key.get(), name.c_str()) != ERROR_SUCCESS) break;
  }
  return ERROR_SUCCESS;
}

LSTATUS SetWineVersion(const std::wstring& exeName, const std::wstring& version) {
  UniqueKey key;
  const std::wstring path = L"Software\\Wine\\AppDefaults\\" + exeName;
  if (LSTATUS s = CreateKey(path, key); s != ERROR_SUCCESS) return s;
  if (version == L"-") {
    const LSTATUS s = RegDeleteValueW(key.get(), L"Version");
    return s == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : s;
  }
  return SetText(key.get(), L"Version", version);
}

LSTATUS SetSiteId(DWORD site) {
  UniqueKey key;
  if (LSTATUS s = CreateKey(kProductKey, key); s != ERROR_SUCCESS) return s;
  return RegSetValueExW(key.get(), L"DefaultSiteId", 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&site), sizeof(site));
}
