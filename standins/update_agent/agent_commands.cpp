#include "standins/update_agent/agent_commands.h"

#include <windows.h>

#include <cstring>

#include "common/staging_path.h"
#include "common/whole_replace.h"

namespace {

using namespace update_block;

std::optional<std::wstring> ReadField(const BlockSnapshot& block, size_t offset, size_t units) {
  std::wstring text;
  for (size_t i = 0; i < units; ++i) {
    wchar_t unit;
    std::memcpy(&unit, block + offset + i * sizeof(wchar_t), sizeof(unit));
    if (unit == L'\0') return text;
    text.push_back(unit);
  }
  return std::nullopt;
}

bool InUse(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED || code == ERROR_USER_MAPPED_FILE;
}

// Replaces the destination now, whole: a rename within the volume, or a whole copy and
// the source's deletion across volumes (never a copy into the file itself). When the
// destination is in use (a running program, a file held open), a whole copy goes beside
// it and Windows renames that over it at its next start; a staging copy whose scheduling
// failed stays, as Helper's own route leaves it.
bool Move(const std::wstring& source, const std::wstring& destination) {
  if (MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_NOT_SAME_DEVICE) {
    if (!ReplaceFileWhole(source.c_str(), destination.c_str())) return false;
    DeleteFileW(source.c_str());
    return true;
  }
  if (!InUse(code)) return false;
  const std::wstring staging = StagingPath(destination);
  if (!ReplaceFileWhole(source.c_str(), staging.c_str())) {
    DeleteFileW(staging.c_str());
    return false;
  }
  return MoveFileExW(staging.c_str(), destination.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

}  // namespace

std::optional<AgentCommand> ReadCommand(const BlockSnapshot& block) {
  AgentCommand command;
  std::memcpy(&command.code, block + kCommandOffset, sizeof(command.code));
  if (command.code == UPDATE_EXIT) return command;
  if (command.code != UPDATE_COPY && command.code != UPDATE_MOVE) return std::nullopt;
  std::optional<std::wstring> source = ReadField(block, kSourceOffset, kSourceUnits);
  std::optional<std::wstring> destination = ReadField(block, kDestinationOffset, kDestinationUnits);
  if (!source || !destination) return std::nullopt;
  command.source = std::move(*source);
  command.destination = std::move(*destination);
  return command;
}

int32_t CarryOut(const AgentCommand& command) {
  bool done = false;
  if (command.code == UPDATE_COPY) {
    done = ReplaceFileWhole(command.source.c_str(), command.destination.c_str());
  } else if (command.code == UPDATE_MOVE) {
    done = Move(command.source, command.destination);
  }
  return done ? 0 : kResultFailed;
}
