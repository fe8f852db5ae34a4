#include "standins/app_standin/command_values.h"

#include <cwctype>
#include <map>
#include <optional>

#include "common/text_format.h"
#include "helper/update/command_list.h"

namespace {

constexpr wchar_t kPrefix[] = L"q7cmd";
constexpr size_t kPrefixUnits = 5;

std::vector<std::wstring> ValueNames(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD units = 16384;
    if (RegEnumValueW(key, index, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      return names;
    }
    names.emplace_back(name, units);
  }
}

// The stored text of a value of any size, up to its first NUL; none when it is missing.
std::optional<std::wstring> RawText(HKEY key, const std::wstring& name, DWORD& bytes) {
  bytes = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<BYTE> data(bytes + sizeof(wchar_t));
  DWORD size = bytes;
  if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  bytes = size;
  return TextFromBytes(data.data(), size);
}

// A value Helper never asks for, as show-list prints it: the text of a text value (up to
// its first NUL), else its type and size.
std::wstring OtherValueText(HKEY key, const std::wstring& name) {
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return L"(unreadable)";
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    return RawText(key, name, bytes).value_or(L"(unreadable)");
  }
  const wchar_t* known = RegistryTypeName(type);
  const std::wstring typeName = known ? std::wstring(known) : Format(L"type %lu", static_cast<unsigned long>(type));
  return Format(L"(%ls, %lu bytes)", typeName.c_str(), static_cast<unsigned long>(bytes));
}

// Why Helper's reading ends at this value, or nothing when Helper reads it and goes on.
std::optional<std::wstring> WhyHelperStops(HKEY key, long index, DWORD bytes) {
  const std::optional<std::wstring> text = ReadCommandValue(key, index);
  if (!text) {
    return Format(L"Helper's list ends here: %lu bytes of data, more than the %lu it reads",
                  static_cast<unsigned long>(bytes), static_cast<unsigned long>(kCommandValueBytes));
  }
  int code = kCommandNone;
  std::wstring first, second;
  if (ParseCommand(*text, code, first, second)) return std::nullopt;
  if (code == kCommandNone) {
    return std::wstring(
        L"Helper's list ends here: the text begins with none of the keywords "
        L"copy, rename, delete, wait, runandwait, run");
  }
  return std::wstring(
      L"Helper's list ends here: an argument lacks a quote or is longer than 255 characters");
}

}  // namespace

bool IsCommandValueName(std::wstring_view name) {
  if (name.size() <= kPrefixUnits) return false;
  for (size_t i = 0; i < kPrefixUnits; ++i) {
    if (std::towlower(name[i]) != kPrefix[i]) return false;
  }
  for (size_t i = kPrefixUnits; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9') return false;
  }
  return true;
}

LSTATUS ClearCommandValues(HKEY updateKey) {
  // Names first, deletions after: deleting while enumerating would skip values.
  for (const std::wstring& name : ValueNames(updateKey)) {
    if (!IsCommandValueName(name)) continue;
    const LSTATUS s = RegDeleteValueW(updateKey, name.c_str());
    if (s != ERROR_SUCCESS) return s;
  }
  return ERROR_SUCCESS;
}

LSTATUS WriteCommandValues(HKEY updateKey, const std::vector<std::wstring>& texts) {
  if (const LSTATUS s = ClearCommandValues(updateKey); s != ERROR_SUCCESS) return s;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::wstring name = CommandValueName(static_cast<long>(i));
    const DWORD bytes = static_cast<DWORD>((texts[i].size() + 1) * sizeof(wchar_t));
    const LSTATUS s = RegSetValueExW(updateKey, name.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(texts[i].c_str()), bytes);
    if (s != ERROR_SUCCESS) return s;
  }
  return ERROR_SUCCESS;
}

std::wstring DescribeCommandValues(HKEY updateKey) {
  std::wstring out;
  bool helperStopped = false;
  long index = 0;
  for (;; ++index) {
    const std::wstring name = CommandValueName(index);
    DWORD bytes = 0;
    const std::optional<std::wstring> text = RawText(updateKey, name, bytes);
    if (!text) break;
    out += name + L" = " + *text + L"\n";
    if (helperStopped) continue;
    if (std::optional<std::wstring> why = WhyHelperStops(updateKey, index, bytes)) {
      out += L"  ^ " + *why + L"\n";
      helperStopped = true;
    }
  }
  // Values beyond the gap, in index order; then every other value of the key, which Helper
  // never asks for (a name with leading zeros, any other name, the key's default value), in
  // the registry's order: the list shows everything that is there.
  std::map<long, std::wstring> later;
  std::vector<std::wstring> others;
  for (const std::wstring& name : ValueNames(updateKey)) {
    const std::optional<long> n = CommandValueIndex(name);
    if (!n) {
      others.push_back(name);
    } else if (*n > index) {
      later.emplace(*n, name);
    }
  }
  for (const auto& [n, name] : later) {
    DWORD bytes = 0;
    const std::optional<std::wstring> text = RawText(updateKey, name, bytes);
    out += name + L" = " + text.value_or(L"") + L"\n";
    out += Format(L"  ^ after a gap (there is no q7cmd%ld): Helper never reads it\n", index);
  }
  for (const std::wstring& name : others) {
    out += (name.empty() ? std::wstring(L"(default)") : name) + L" = " + OtherValueText(updateKey, name) + L"\n";
    out += L"  ^ Helper never asks for a value of this name\n";
  }
  if (out.empty()) out = L"(no command values)\n";
  return out;
}

std::vector<ListEntry> ReadListEntries(HKEY updateKey) {
  std::vector<ListEntry> entries;
  for (const std::wstring& name : ValueNames(updateKey)) {
    if (!IsCommandValueName(name)) continue;
    ListEntry entry;
    entry.name = name;
    entry.index = CommandValueIndex(name);
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    if (RegQueryValueExW(updateKey, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) continue;
    entry.type = type;
    entry.bytes = bytes;
    if (entry.index) entry.text = ReadCommandValue(updateKey, *entry.index);
    entries.push_back(std::move(entry));
  }
  return entries;
}
