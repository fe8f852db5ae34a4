#pragma once
// The logged-on user's application-data folder, for an uninstall run under another
// account whose own folder does not carry the account's name (the system account, as
// the installer runs it). Pure decisions, no Windows headers.
#include <optional>
#include <string>
#include <string_view>

// The folder from that user's own shell-folder setting ("AppData" under the user's
// "...\Explorer\User Shell Folders"; none when it is absent) and the user's profile
// folder (ProfileImagePath of the profile list, expanded; none when unknown):
// - the setting, with a leading "%USERPROFILE%" (any letter case) replaced by the profile
//   folder. It is what the user's shell uses: a redirected folder, or before Vista the
//   localised name ("Anwendungsdaten"), as it stands. A setting that names any other
//   variable of the user's environment, which this process does not know, or that is
//   not a full path, gives none;
// - without a setting, on Vista and later, the profile folder + "\AppData\Roaming", a
//   name that no language changes there; before Vista none: that folder's name is the
//   language's, and a guess would name a folder that is not there.
std::optional<std::wstring> UserAppDataFolder(std::optional<std::wstring_view> shellFolder,
                                              std::optional<std::wstring_view> profileFolder, bool vistaOrLater);
