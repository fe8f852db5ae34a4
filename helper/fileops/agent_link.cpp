#include "helper/fileops/agent_link.h"

#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/staging_path.h"
#include "common/whole_replace.h"
#include "helper/base/process_state.h"
#include "helper/fileops/agent_watch.h"
#include "helper/support/log.h"

// Why an answer is waited for with a bound on quiet (kAgentReplyTimeoutMs, two minutes)
// rather than on the whole wait: the agent does one copy or move per command, which
// takes seconds for an application file on a local disk, and the first command also
// waits for the agent to start; but a file of several gigabytes, or one on a slow share,
// takes longer than any fixed bound that still ends a hung agent's run within minutes.
// So the agent counts as hung only when its work has shown no progress for the bound:
// neither the bytes its process has read and written (what Windows counts for every
// process) nor the temporary file its copy writes beside the destination have changed.
// The temporary file is what a test under Wine can see, which counts no process's bytes.
// An agent that keeps busy without ever answering (a source that grows as fast as it is
// read, an agent in a loop) is given up all the same once the whole wait has taken the
// bound and a second per 64 KiB of the source (ReplyLimitMs). A silent agent is ended
// after the bound, so it does not hold up the commands after it: the next one finds no
// window and starts a fresh agent. The agent's process is waited on as well, so an
// agent that ends or crashes costs no wait at all.
//
// The run as a whole has a budget as well: a hung agent would otherwise cost the full
// bound up to four times per file (two copy attempts, the move, the restore), hours for
// a large update. After the first agent given up on, the bound on quiet is at most
// kAgentRetryReplyTimeoutMs, enough for a fresh agent to start and show its first
// progress; after the second (kAgentGiveUpLimit), the agent is taken for broken and
// every later command fails at once, so that the run goes on to the pending list or the
// restore. Worst case for a whole run of hung agents: the bound, the shorter bound, each
// with kTerminateWaitMs for ending the agent, and the exit handshake's shorter bound at
// the end (see docs/update-agent.md). An agent that keeps working is waited for as long
// as its work goes on, within ReplyLimitMs for each command.

namespace {

using namespace update_block;

constexpr wchar_t kAgentProgram[] = L"\\Update.exe";
// Time given to a silent agent to go after it has been ended.
constexpr DWORD kTerminateWaitMs = 5000;

enum class Reply { Answered, AgentEnded, Silent, WaitFailed };

HWND FindAgentWindow() { return FindWindowW(nullptr, kAgentWindowTitle); }

bool CreateLinkObjects(AgentLink& link) {
  if (!link.mapping) {
    link.mapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          static_cast<DWORD>(kBlockSize), kMappingName));
    if (!link.mapping) return false;
  }
  if (!link.view) {
    // Kept mapped until the process ends: StopUpdateAgent closes the handles only.
    link.view = MapViewOfFile(link.mapping.get(), FILE_MAP_WRITE, 0, 0, kBlockSize);
    if (!link.view) return false;
  }
  if (!link.commandSemaphore) {
    link.commandSemaphore.reset(CreateSemaphoreW(nullptr, 0, 1, kCommandSemaphoreName));
    if (!link.commandSemaphore) return false;
  }
  if (!link.resultSemaphore) {
    link.resultSemaphore.reset(CreateSemaphoreW(nullptr, 0, 1, kResultSemaphoreName));
    if (!link.resultSemaphore) return false;
    // An agent left running by an earlier run may hold a count no command of ours asked for.
    link.staleAnswerPossible = true;
  }
  return true;
}

// Starts the agent hidden, as ShellExecuteW(NULL, "Open", path, NULL, NULL, SW_HIDE)
// would, but keeps its process handle so that its end can be waited on.
bool StartAgent(AgentLink& link) {
  const std::wstring program = State().programFolder + kAgentProgram;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"Open";
  info.lpFile = program.c_str();
  info.nShow = SW_HIDE;
  const BOOL ok = ShellExecuteExW(&info);
  UniqueHandle process(info.hProcess);
  if (!ok || !ShellExecuteStarted(reinterpret_cast<INT_PTR>(info.hInstApp))) return false;
  link.agentProcess = std::move(process);
  link.agentProcessId = GetProcessId(link.agentProcess.get());
  link.agentWindow = nullptr;
  return true;
}

// The process behind an agent that was already running, so that its end is noticed as
// well. Kept while the same process owns the window. Asked once per window, not once
// per command: each question is a round trip to the Wine server, and a window belongs
// to one process for its whole life (a tracked agent that ends is noticed by the wait).
void TrackRunningAgent(AgentLink& link, HWND window) {
  if (link.agentProcess && window == link.agentWindow) return;
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (processId == 0) return;
  link.agentWindow = window;
  link.agentProcessId = processId;
  if (link.agentProcess && GetProcessId(link.agentProcess.get()) == processId) return;
  const DWORD saved = GetLastError();
  // With the right to read its I/O counts where it grants that, to see it at work.
  HANDLE process = nullptr;
  const DWORD kAccesses[] = {SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                             SYNCHRONIZE | PROCESS_TERMINATE, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                             SYNCHRONIZE};
  for (const DWORD access : kAccesses) {
    process = OpenProcess(access, FALSE, processId);
    if (process) break;
  }
  link.agentProcess.reset(process);
  SetLastError(saved);
}

// The bound on the next answer: the full one until an agent has been given up on.
DWORD ReplyBoundMs(const AgentLink& link) {
  if (link.givenUp == 0) return link.replyTimeoutMs;
  return link.replyTimeoutMs < kAgentRetryReplyTimeoutMs ? link.replyTimeoutMs : kAgentRetryReplyTimeoutMs;
}

// The temporary files a command's copy writes when the agent puts files in place as ours
// does (ReplaceFileWhole): beside the destination, and for a move onto a file in use
// beside its staging copy. Another agent's work shows in its I/O counts alone.
std::vector<std::wstring> TemporaryFilesOf(const wchar_t* destination, int command) {
  std::vector<std::wstring> files{TemporaryPathFor(destination)};
  if (command == UPDATE_MOVE) {
    std::wstring staged = TemporaryPathFor(StagingPath(destination));
    if (staged != files.front()) files.push_back(std::move(staged));
  }
  return files;
}

// Size of the file at path; 0 when it cannot be seen.
uint64_t FileBytes(const wchar_t* path) {
  const DWORD saved = GetLastError();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const bool seen = GetFileAttributesExW(path, GetFileExInfoStandard, &data) != FALSE;
  SetLastError(saved);
  if (!seen) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// One look at the agent's work on a command: its process's I/O counts (zero when they
// cannot be read) and the state of each of the command's temporary files.
AgentActivity LookAtAgent(const AgentLink& link, const std::vector<std::wstring>& files) {
  const DWORD saved = GetLastError();
  AgentActivity activity;
  IO_COUNTERS io{};
  if (link.agentProcess && GetProcessIoCounters(link.agentProcess.get(), &io)) {
    activity.bytesMoved = io.ReadTransferCount + io.WriteTransferCount;
  }
  for (size_t i = 0; i < files.size() && i < std::size(activity.files); ++i) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(files[i].c_str(), GetFileExInfoStandard, &data)) continue;
    AgentActivity::File& file = activity.files[i];
    file.present = true;
    file.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    file.lastWrite = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
  }
  SetLastError(saved);
  return activity;
}

// Waits for the answer to a command whose copy may write the given temporary files,
// while the agent shows progress and within limitMs; files is null for the exit request,
// which is waited for the bound alone.
Reply WaitForReply(AgentLink& link, const std::vector<std::wstring>* files, DWORD limitMs) {
  const HANDLE handles[2] = {link.resultSemaphore.get(), link.agentProcess.get()};
  const DWORD count = link.agentProcess ? 2 : 1;
  const DWORD bound = ReplyBoundMs(link);
  auto look = [&] { return files ? LookAtAgent(link, *files) : AgentActivity{}; };
  ReplyWatch watch(bound, files ? limitMs : bound, GetTickCount(), look());
  const DWORD every = LookEveryMs(bound);
  DWORD left = bound;
  for (;;) {
    // The result comes first: an agent that answered and then ended has answered.
    const DWORD wait = WaitForMultipleObjects(count, handles, FALSE, left < every ? left : every);
    if (wait == WAIT_OBJECT_0) return Reply::Answered;
    if (count == 2 && wait == WAIT_OBJECT_0 + 1) return Reply::AgentEnded;
    if (wait != WAIT_TIMEOUT) return Reply::WaitFailed;
    left = watch.Look(GetTickCount(), look());
    if (left == 0) return Reply::Silent;
  }
}

// After an agent ended, went silent or could not be waited for: a hung agent is ended,
// and a command it never took is withdrawn, so that the next agent does not carry out a
// stale block. An agent that is not seen to end (it may not be ended, or not opened at
// all, or is still inside a long copy) stays lost: it may yet read the block and answer,
// and its answer would pass for the next command's. Only an agent that ended is not
// counted against the run's budget. Leaves code as the last error.
void AbandonAgent(AgentLink& link, Reply reply, DWORD code) {
  bool ended = reply == Reply::AgentEnded;
  if (!ended) ++link.givenUp;
  if (!ended && link.agentProcess && GetProcessId(link.agentProcess.get()) != GetCurrentProcessId()) {
    if (reply != Reply::Silent || TerminateProcess(link.agentProcess.get(), ERROR_TIMEOUT)) {
      ended = WaitForSingleObject(link.agentProcess.get(), reply == Reply::Silent ? kTerminateWaitMs : 0) ==
              WAIT_OBJECT_0;
    }
  }
  // Known neither by a handle nor by an id, an agent could never be seen to end, and
  // every later command would be refused for it: it is not kept as lost.
  if (!ended && (link.agentProcess || link.agentProcessId != 0)) {
    link.lostAgentRunning = true;
    link.lostAgent = std::move(link.agentProcess);
    link.lostAgentId = link.agentProcessId;
  }
  link.agentProcess.reset();
  link.agentProcessId = 0;
  link.agentWindow = nullptr;
  WaitForSingleObject(link.commandSemaphore.get(), 0);
  WaitForSingleObject(link.resultSemaphore.get(), 0);
  SetLastError(code);
}

// Whether an agent given up on has ended since: by its process when it could be opened,
// else by its id no longer naming a process. Once it has, an answer it gave on its way
// out may still be counted on the result semaphore.
bool LostAgentGone(AgentLink& link) {
  if (!link.lostAgentRunning) return true;
  const DWORD saved = GetLastError();
  // One that can be watched neither way is taken for ended rather than refusing every
  // command for good.
  bool gone = !link.lostAgent && link.lostAgentId == 0;
  if (link.lostAgent) {
    gone = WaitForSingleObject(link.lostAgent.get(), 0) == WAIT_OBJECT_0;
  } else if (link.lostAgentId != 0) {
    const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, link.lostAgentId));
    gone = process ? WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0
                   : GetLastError() == ERROR_INVALID_PARAMETER;
  }
  SetLastError(saved);
  if (!gone) return false;
  link.lostAgentRunning = false;
  link.lostAgent.reset();
  link.lostAgentId = 0;
  link.staleAnswerPossible = true;
  return true;
}

void WriteField(void* view, size_t offset, const wchar_t* path) {
  // The path and its terminator only: the rest of the field keeps what it held.
  std::memcpy(static_cast<char*>(view) + offset, path, (wcslen(path) + 1) * sizeof(wchar_t));
}

void WriteInt32(void* view, size_t offset, int32_t value) {
  std::memcpy(static_cast<char*>(view) + offset, &value, sizeof(value));
}

int32_t ReadInt32(const void* view, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, static_cast<const char*>(view) + offset, sizeof(value));
  return value;
}

}  // namespace

bool ShellExecuteStarted(INT_PTR result) { return result > 32; }

bool PathFitsField(const wchar_t* path, size_t fieldUnits) {
  return wcsnlen(path, fieldUnits) < fieldUnits;
}

int LaunchUpdate(const wchar_t* source, const wchar_t* destination, int command) {
  // Checked before anything is started or written: a path is never cut, and never
  // written past its field.
  if (!PathFitsField(source, kSourceUnits) || !PathFitsField(destination, kDestinationUnits)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  AgentLink& link = State().agent;
  // The run's budget for agents that do not answer is spent: the agent is taken for
  // broken, and the caller's pending and restore handling takes over at once.
  if (link.givenUp >= kAgentGiveUpLimit) {
    SetLastError(ERROR_REQUEST_ABORTED);
    return 0;
  }
  // An agent given up on may still be at work on that command: another command would
  // be written over the block it reads, and its late answer taken for the new one's.
  if (!LostAgentGone(link)) {
    SetLastError(ERROR_BUSY);
    return 0;
  }
  const HWND window = FindAgentWindow();
  if (!CreateLinkObjects(link)) return 0;
  if (window) {
    TrackRunningAgent(link, window);
  } else if (!StartAgent(link)) {
    return 0;
  }

  // Taken before the command goes out: the agent may consume a moved source.
  const std::vector<std::wstring> watched = TemporaryFilesOf(destination, command);
  const DWORD limitMs = ReplyLimitMs(ReplyBoundMs(link), FileBytes(source));

  // An answer left over from a command given up on (or from an earlier run's agent) must
  // not pass for this one's. After a command that was answered there is none.
  if (link.staleAnswerPossible) {
    WaitForSingleObject(link.resultSemaphore.get(), 0);
    link.staleAnswerPossible = false;
  }
  WriteField(link.view, kSourceOffset, source);
  WriteField(link.view, kDestinationOffset, destination);
  WriteInt32(link.view, kCommandOffset, command);
  // An agent that answers without writing Result must not pass on an earlier answer.
  WriteInt32(link.view, kResultOffset, kResultFailed);
  // The release hands the block over: nothing is written to it after this.
  if (!ReleaseSemaphore(link.commandSemaphore.get(), 1, nullptr)) return 0;

  // Until the answer has been taken, a late one could still come.
  link.staleAnswerPossible = true;
  const Reply reply = WaitForReply(link, &watched, limitMs);
  if (reply == Reply::Answered) link.staleAnswerPossible = false;
  if (reply == Reply::AgentEnded) {
    AbandonAgent(link, reply, ERROR_PROCESS_ABORTED);
    return 0;
  }
  if (reply == Reply::Silent) {
    AbandonAgent(link, reply, ERROR_TIMEOUT);
    return 0;
  }
  if (reply == Reply::WaitFailed) {
    AbandonAgent(link, reply, GetLastError());
    return 0;
  }
  return ReadInt32(link.view, kResultOffset) == kResultFailed ? 0 : 1;
}

void StopUpdateAgent() {
  AgentLink& link = State().agent;
  if (!link.view) return;
  const HWND window = FindAgentWindow();
  if (!window) return;
  TrackRunningAgent(link, window);

  WriteInt32(link.view, kCommandOffset, UPDATE_EXIT);
  bool failed = !ReleaseSemaphore(link.commandSemaphore.get(), 1, nullptr);
  if (!failed) {
    const Reply reply = WaitForReply(link, nullptr, 0);
    // An agent that ended instead of answering has done what it was asked.
    if (reply == Reply::Silent) {
      AbandonAgent(link, reply, ERROR_TIMEOUT);
      failed = true;
    } else if (reply == Reply::WaitFailed) {
      failed = true;
    }
  }
  if (failed) LogLastError(L"Kill Update window");

  link.commandSemaphore.reset();
  link.resultSemaphore.reset();
  link.mapping.reset();
  link.agentProcess.reset();
}
