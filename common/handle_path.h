#pragma once
// Where an open file or folder really is: the check PostSetup and Helper make on a handle
// before they act on it, so that a link met on the way (a junction, a symbolic link, a
// mount point), or another folder put in the place of the one held, cannot lead the action
// elsewhere. The action then goes through that handle, or through a name only while the
// handle keeps the object there.
#include <windows.h>

#include <optional>
#include <string>

enum class HandlePlace {
  kAtPath,     // the object is the one at the path, reached through no link
  kElsewhere,  // a reparse point itself, or reached through a link on the way
  kUnchecked,  // the system could not say where it is
};

// How the handle's own name is read: the full final path where Windows has
// GetFinalPathNameByHandleW (Vista and later), else the name below its volume's root,
// with the volume compared by serial number (Windows XP).
enum class NameRoute { kBest, kFinalPath, kBelowVolumeRoot };

struct HandleCheck {
  HandlePlace place = HandlePlace::kUnchecked;
  DWORD code = 0;  // the system's reason when unchecked
  // Elsewhere because the handle, or the path's entry in its folder, is a reparse point
  // (a junction, a symbolic link, a mount point); false when only the names differ.
  bool reparsePoint = false;
};

// Whether the file or folder open as handle is the one at fullPath (a full path as
// GetFullPathNameW gives it), reached through no link. Blocks only for the calls it makes.
HandleCheck CheckHandleIsAt(HANDLE handle, const std::wstring& fullPath, NameRoute route = NameRoute::kBest);

// Whether the file or folder open as handle is the one that fullPath (a full path as
// GetFullPathNameW gives it) names now, however the path is reached: links on the way are
// followed, as a caller that acts through the path would, but the path's last part is read
// from its folder without following it, and must carry the handle's identity on the
// handle's volume. So a folder renamed away and another put in its place (or a link) is
// elsewhere. On FAT and exFAT, which keep no identities and no links, it is
// CheckHandleIsAt. Blocks only for the calls it makes.
HandleCheck CheckHandleIsNamedBy(HANDLE handle, const std::wstring& fullPath);

// GetFullPathNameW of path: absolute, "." and ".." resolved by text; none when the
// system cannot (GetLastError says why).
std::optional<std::wstring> FullPathOf(const std::wstring& path);
