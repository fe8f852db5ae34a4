#include "standins/update_agent/agent_commands.h"

#include <windows.h>

#include <cstring>

#include "common/staging_path.h"
#include "common/unique_handle.h"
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

// The source of a move, held from before its copy is made until it is deleted: no other
// program can change, rename or delete it meanwhile (only reading is shared), so what is
// deleted is the very file that was copied, whatever happens to its name.
class SourceHold {
 public:
  explicit SourceHold(const std::wstring& source)
      : file_(CreateFileW(source.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)) {}

  // Marks the held file for deletion, which happens once the last handle to it is closed;
  // a read-only file loses that attribute first, as a move would take it along. Best
  // effort: the file is in place whatever becomes of its source.
  void Delete() {
    if (!file_) return;
    using SetInformation = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    // Windows Vista and later, the only systems Helper hands the agent work on; looked up
    // at run time so that the agent still loads on the older ones.
    const auto set = reinterpret_cast<SetInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetFileInformationByHandle")));
    if (!set) return;
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (set(file_.get(), FileDispositionInfo, &disposition, sizeof(disposition))) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file_.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return;
    FILE_BASIC_INFO basic{};
    const DWORD rest = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL;  // 0 would leave them as they are
    if (set(file_.get(), FileBasicInfo, &basic, sizeof(basic))) {
      set(file_.get(), FileDispositionInfo, &disposition, sizeof(disposition));
    }
  }

 private:
  UniqueFile file_;
};

// Replaces the destination now with a whole copy of the source, the one way every file
// is put in place, and only then deletes the source, on any volume. The copy is a new
// file made in the destination's folder, so it takes that folder's access list; a rename
// would carry the source's along (private to the user whose temporary folder it came
// from). A source that another program has open without sharing its deletion stays
// where it is once its copy is in place.
//
// When the destination is in use (a running program, a file held open), a whole copy
// goes beside it and Windows renames that over it at its next start; the source stays,
// as the destination has not been replaced yet, and a staging copy whose scheduling
// failed stays, as Helper's own route leaves it.
bool Move(const std::wstring& source, const std::wstring& destination) {
  SourceHold held(source);
  if (ReplaceFileWhole(source.c_str(), destination.c_str())) {
    held.Delete();
    return true;
  }
  if (!InUse(GetLastError())) return false;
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
