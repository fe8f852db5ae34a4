// FaultyAgent: an update agent that fails Helper in one of several ways, chosen by the
// environment variable PS_FAULTY_AGENT (inherited from whoever starts Helper):
//
//   silent       takes each command and never answers (a hung agent)
//   crash        takes the first command and ends at once with exit code 3, unanswered
//   ignore-exit  answers copies and moves as done (Result 0) without doing them, and
//                never answers UPDATE_EXIT
//   garbage      answers every command at once without doing it: Result gets a random
//                value (1, the failure code, about one time in four), and random bytes
//                overwrite Command, Source and Destination; on UPDATE_EXIT it answers
//                and ends. PS_FAULTY_SEED seeds the values.
//   late         takes each copy or move and answers it as done (Result 0) only after
//                PS_FAULTY_LATE_MS milliseconds (3000 by default), without doing it, as
//                an agent stuck in a long copy would; answers UPDATE_EXIT at once and ends.
//   no-result    answers each copy or move at once without writing Result.
//   slow         carries out each copy or move as the real agent does (the new bytes
//                written into the destination's temporary file, sized in full first,
//                then renamed over the destination; a move deletes its source after),
//                but at PS_FAULTY_RATE bytes a second (256 KiB by default), a piece
//                every 100 ms, as a copy of a large file or from a slow share goes;
//                answers it as done.
//   stall        starts each copy or move as "slow" does but stops writing halfway, as
//                an agent stuck in the middle of a copy would, and answers it as done
//                PS_FAULTY_LATE_MS milliseconds later without finishing it.
//
// PS_FAULTY_DENY=terminate makes its process refuse PROCESS_TERMINATE to everyone, and
// PS_FAULTY_DENY=all every access, so that a program that opens it afterwards (Helper,
// finding it already running) cannot end it, or not even wait for it.
//
// PS_FAULTY_TALLY=<file> has each agent append a line to that file: "start" once it has
// its window and objects, and "command <code>" for every command it takes, so that a test
// can count how many agents a run started and how many commands reached one.
//
// Either way it owns the window "PSUpdateHelper" and the update block's objects, as the
// real agent does. It ends by itself after ten minutes.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/unique_handle.h"
#include "common/update_block.h"
#include "common/whole_replace.h"

namespace {

using namespace update_block;

constexpr DWORD kLifetimeMs = 10 * 60 * 1000;

uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Scribbles over the block as a broken agent might, and reports whether the command
// was UPDATE_EXIT.
bool AnswerWithGarbage(void* view, uint64_t& state) {
  char* block = static_cast<char*>(view);
  int32_t code = 0;
  std::memcpy(&code, block + kCommandOffset, sizeof(code));
  const uint64_t roll = NextRandom(state);
  const int32_t result = (roll % 4 == 0) ? kResultFailed : static_cast<int32_t>(roll >> 32);
  for (size_t i = kSourceOffset; i < kBlockSize; i += 8) {
    const uint64_t noise = NextRandom(state);
    std::memcpy(block + i, &noise, std::min<size_t>(8, kBlockSize - i));
  }
  const int32_t command = static_cast<int32_t>(NextRandom(state));
  std::memcpy(block + kCommandOffset, &command, sizeof(command));
  std::memcpy(block + kResultOffset, &result, sizeof(result));
  return code == UPDATE_EXIT;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}


// Sets this process's access list from its SDDL text.
bool DenyAccessToSelf(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  const UniqueLocal owned(descriptor);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return false;
  return SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                         nullptr) == ERROR_SUCCESS;
}

int32_t CommandCode(const void* view) {
  int32_t code = 0;
  std::memcpy(&code, static_cast<const char*>(view) + kCommandOffset, sizeof(code));
  return code;
}

// One line appended to the tally file named by PS_FAULTY_TALLY, if any.
void Tally(const char* line) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"PS_FAULTY_TALLY", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  // Appending is one write at the end: agents of one run never write at the same time.
  UniqueFile file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  WriteFile(file.get(), line, static_cast<DWORD>(strlen(line)), &written, nullptr);
}

void WriteResult(void* view, int32_t result) {
  std::memcpy(static_cast<char*>(view) + kResultOffset, &result, sizeof(result));
}

std::wstring PathField(const void* view, size_t offset, size_t units) {
  const wchar_t* field = reinterpret_cast<const wchar_t*>(static_cast<const char*>(view) + offset);
  return std::wstring(field, wcsnlen(field, units - 1));
}

constexpr DWORD kSlowPieceMs = 100;

// The copy or move in the block, written piece by piece at bytesPerSecond into the
// destination's temporary file; with stopHalfway it stops there and leaves the file open,
// as a stuck copy would. False when a file cannot be read or written.
bool CarryOutSlowly(const void* view, DWORD bytesPerSecond, bool stopHalfway) {
  const std::wstring source = PathField(view, kSourceOffset, kSourceUnits);
  const std::wstring destination = PathField(view, kDestinationOffset, kDestinationUnits);
  UniqueFile in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size{};
  if (!in || !GetFileSizeEx(in.get(), &size) || size.QuadPart > (64 << 20)) return false;
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!bytes.empty() && (!ReadFile(in.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                         got != bytes.size())) {
    return false;
  }
  in.reset();
  const std::wstring temporary = TemporaryPathFor(destination);
  // Kept open when the copy stops halfway: the agent is stuck inside it.
  static UniqueFile out;
  out.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return false;
  // Sized in full first, as the real agent's copy is: the file does not grow as it fills.
  if (!SetFilePointerEx(out.get(), size, nullptr, FILE_BEGIN) || !SetEndOfFile(out.get())) return false;
  const LARGE_INTEGER start{};
  if (!SetFilePointerEx(out.get(), start, nullptr, FILE_BEGIN)) return false;
  const size_t pieceBytes = std::max<size_t>(bytesPerSecond / (1000 / kSlowPieceMs), 1);
  for (size_t at = 0; at < bytes.size();) {
    if (stopHalfway && at >= bytes.size() / 2) return true;
    const size_t count = std::min(pieceBytes, bytes.size() - at);
    DWORD put = 0;
    if (!WriteFile(out.get(), bytes.data() + at, static_cast<DWORD>(count), &put, nullptr)) return false;
    at += count;
    Sleep(kSlowPieceMs);
  }
  if (!FlushFileBuffers(out.get())) return false;
  out.reset();
  if (!MoveFileExW(temporary.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
  if (CommandCode(view) == UPDATE_MOVE) DeleteFileW(source.c_str());
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  wchar_t mode[32] = {};
  GetEnvironmentVariableW(L"PS_FAULTY_AGENT", mode, 32);
  const bool crash = wcscmp(mode, L"crash") == 0;
  const bool ignoreExit = wcscmp(mode, L"ignore-exit") == 0;
  const bool garbage = wcscmp(mode, L"garbage") == 0;
  const bool late = wcscmp(mode, L"late") == 0;
  const bool noResult = wcscmp(mode, L"no-result") == 0;
  const bool slow = wcscmp(mode, L"slow") == 0;
  const bool stall = wcscmp(mode, L"stall") == 0;
  wchar_t text[32] = {};
  const DWORD lateMs = GetEnvironmentVariableW(L"PS_FAULTY_LATE_MS", text, 32) ? wcstoul(text, nullptr, 10) : 3000;
  const DWORD rate = GetEnvironmentVariableW(L"PS_FAULTY_RATE", text, 32) ? wcstoul(text, nullptr, 10) : 256 * 1024;
  wchar_t deny[32] = {};
  GetEnvironmentVariableW(L"PS_FAULTY_DENY", deny, 32);
  if (wcscmp(deny, L"terminate") == 0 && !DenyAccessToSelf(L"D:(D;;0x0001;;;WD)(A;;GA;;;WD)")) return 1;
  if (wcscmp(deny, L"all") == 0 && !DenyAccessToSelf(L"D:(D;;GA;;;WD)")) return 1;
  wchar_t seedText[32] = {};
  GetEnvironmentVariableW(L"PS_FAULTY_SEED", seedText, 32);
  // The seed alone decides the answers, so that a failing trial can be run again as it was.
  uint64_t state = wcstoull(seedText, nullptr, 10) * 1000003ULL;

  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"PSFaultyAgent";
  if (!RegisterClassW(&wc)) return 1;
  if (!CreateWindowExW(0, wc.lpszClassName, kAgentWindowTitle, WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                       nullptr, instance, nullptr)) {
    return 1;
  }
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          static_cast<DWORD>(kBlockSize), kMappingName));
  UniqueHandle command(CreateSemaphoreW(nullptr, 0, 1, kCommandSemaphoreName));
  UniqueHandle result(CreateSemaphoreW(nullptr, 0, 1, kResultSemaphoreName));
  if (!mapping || !command || !result) return 1;
  UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, kBlockSize));
  if (!view) return 1;
  Tally("start\n");

  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= kLifetimeMs) return 0;
    const HANDLE wait = command.get();
    const DWORD woke = MsgWaitForMultipleObjects(1, &wait, FALSE, kLifetimeMs - elapsed, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) {
      char line[32];
      snprintf(line, sizeof(line), "command %d\n", static_cast<int>(CommandCode(view.get())));
      Tally(line);
      if (crash) ExitProcess(3);
      if (garbage) {
        const bool exit = AnswerWithGarbage(view.get(), state);
        ReleaseSemaphore(result.get(), 1, nullptr);
        if (exit) return 0;
        continue;
      }
      if (ignoreExit) {
        if (CommandCode(view.get()) != UPDATE_EXIT) {
          WriteResult(view.get(), 0);
          ReleaseSemaphore(result.get(), 1, nullptr);
        }
      }
      if (slow || stall) {
        const int32_t code = CommandCode(view.get());
        if (code == UPDATE_EXIT) {
          ReleaseSemaphore(result.get(), 1, nullptr);
          return 0;
        }
        const bool done = (code == UPDATE_COPY || code == UPDATE_MOVE) && CarryOutSlowly(view.get(), rate, stall);
        if (stall) Sleep(lateMs);
        WriteResult(view.get(), done ? 0 : kResultFailed);
        ReleaseSemaphore(result.get(), 1, nullptr);
        continue;
      }
      if (late || noResult) {
        const bool exit = CommandCode(view.get()) == UPDATE_EXIT;
        if (late && !exit) {
          Sleep(lateMs);
          WriteResult(view.get(), 0);
        }
        ReleaseSemaphore(result.get(), 1, nullptr);
        if (exit) return 0;
      }
      continue;  // otherwise the command is taken and never answered
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return 0;
      DispatchMessageW(&msg);
    }
  }
}
