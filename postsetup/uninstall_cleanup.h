#pragma once
// The uninstall clean-up: the product's shortcuts and the interactive user's product
// keys, found through LogonUserName and LogonUserSid.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

inline constexpr DWORD kNameUnits = 260;  // computer name and running account name

enum class ShortcutKind { kQuickLaunch, kDesktop, kStartMenu };

// appData with the first occurrence of accountName (exact, case-sensitive) replaced by
// replacement; none when the name is empty or does not occur.
std::optional<std::wstring> ReplaceAccountName(std::wstring_view appData, std::wstring_view accountName,
                                               std::wstring_view replacement);

// Resets the file's attributes and deletes it, both through one handle and only when
// that handle is the file at path reached through no link; each failure logged with the
// kind's text (a link on the way: both lines, error ERROR_CANT_ACCESS_FILE). When the two
// rights together are refused, each step is tried on a handle of its own, checked alike.
void RemoveShortcut(const std::wstring& path, ShortcutKind kind);

// Removes the quick launch, desktop and start menu shortcuts of the logged-on user.
void RemoveShortcuts();

// Deletes LogonUserSid's "...\Update" and then its product key under HKEY_USERS, each
// without recursing; each failure logged.
void RemoveUserRegistryKeys();
