#include "postsetup/app_data_folder.h"

namespace {

constexpr std::wstring_view kProfileVariable = L"%USERPROFILE%";
constexpr std::wstring_view kVistaAppData = L"\\AppData\\Roaming";

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool StartsWithIgnoringAsciiCase(std::wstring_view text, std::wstring_view start) {
  if (text.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i) {
    if (AsciiUpper(text[i]) != AsciiUpper(start[i])) return false;
  }
  return true;
}

// A full path, on a drive ("C:\...") or a share ("\\server\..."), with no variable left
// in it.
bool IsFullPath(std::wstring_view path) {
  if (path.find(L'%') != std::wstring_view::npos) return false;
  const bool onDrive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
                       AsciiUpper(path[0]) >= L'A' && AsciiUpper(path[0]) <= L'Z';
  const bool onShare = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\\';
  return onDrive || onShare;
}

std::wstring WithoutTrailingSeparators(std::wstring_view path) {
  while (path.size() > 3 && path.back() == L'\\') path.remove_suffix(1);
  return std::wstring(path);
}

// The profile folder with what follows the variable in the setting, as the variable's
// expansion gives it; a separator that ends the profile folder is not doubled.
std::wstring Joined(std::wstring_view profile, std::wstring_view rest) {
  while (!profile.empty() && profile.back() == L'\\') profile.remove_suffix(1);
  return std::wstring(profile) + std::wstring(rest);
}

}  // namespace

std::optional<std::wstring> UserAppDataFolder(std::optional<std::wstring_view> shellFolder,
                                              std::optional<std::wstring_view> profileFolder, bool vistaOrLater) {
  const bool profileKnown = profileFolder && IsFullPath(*profileFolder);
  std::wstring folder;
  if (shellFolder && !shellFolder->empty()) {
    if (StartsWithIgnoringAsciiCase(*shellFolder, kProfileVariable)) {
      if (!profileKnown) return std::nullopt;
      folder = Joined(*profileFolder, shellFolder->substr(kProfileVariable.size()));
    } else {
      folder = std::wstring(*shellFolder);
    }
  } else {
    if (!vistaOrLater || !profileKnown) return std::nullopt;
    folder = Joined(*profileFolder, kVistaAppData);
  }
  if (!IsFullPath(folder)) return std::nullopt;
  return WithoutTrailingSeparators(folder);
}
