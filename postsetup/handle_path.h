#pragma once
// Where an open file or folder really is: the check PostSetup makes on a handle before it
// acts on it, so that a link met on the way (a junction, a symbolic link, a mount point)
// cannot lead the action elsewhere. The action then goes through that handle, never
// through the name again.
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

// GetFullPathNameW of path: absolute, "." and ".." resolved by text; none when the
// system cannot (GetLastError says why).
std::optional<std::wstring> FullPathOf(const std::wstring& path);
