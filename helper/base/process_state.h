#pragma once
// Helper's process-wide state: what lives from start-up to exit. It sits below every
// subsystem so that the log, the file operations and the update run all read the same
// instance handle, folders, texts and lists without reaching up into the frame.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/unique_handle.h"

// Two lists of strings kept in step: first[i] belongs with second[i]. Appended in
// command order and never cleared.
struct PairList {
  std::vector<std::wstring> first;
  std::vector<std::wstring> second;

  void Append(std::wstring a, std::wstring b) {
    first.push_back(std::move(a));
    second.push_back(std::move(b));
  }
  size_t size() const { return first.size(); }
  bool empty() const { return first.empty(); }
};

inline constexpr int kHelperTextSlots = 12;
inline constexpr size_t kHelperTextUnits = 1024;  // 1023 characters and the terminator
inline constexpr size_t kPathUnits = 260;           // 259 units and the terminator

// How long the update agent may work on one command without any sign of progress before
// Helper takes it for hung (see agent_link.cpp for the choice).
inline constexpr DWORD kAgentReplyTimeoutMs = 120000;
// Once an agent has been given up on, the bound on quiet for each later command (never
// more than the first bound): time for a fresh agent to start and get to work, not for
// another hang.
inline constexpr DWORD kAgentRetryReplyTimeoutMs = 15000;
// Agents given up on in one run after which no command goes to an agent any more.
inline constexpr int kAgentGiveUpLimit = 2;

// The link to the update agent. Set up by the first delegated command, ended only by
// StopUpdateAgent. The view stays mapped until the process ends.
struct AgentLink {
  UniqueHandle mapping;
  void* view = nullptr;
  UniqueHandle commandSemaphore;
  UniqueHandle resultSemaphore;
  UniqueHandle agentProcess;  // the agent answering our commands, when it can be opened
  DWORD agentProcessId = 0;    // its id, also when it cannot be opened
  HWND agentWindow = nullptr;  // the window agentProcess was found by
  bool staleAnswerPossible = false;  // a result semaphore count may not be ours
  DWORD replyTimeoutMs = kAgentReplyTimeoutMs;  // tests shorten it
  // Agents given up on in this run: silent past the bound, or not to be waited for. An
  // agent that ends without answering is not counted: the next command starts another.
  int givenUp = 0;
  // An agent given up on that was not seen to end: it may still be inside that command,
  // reading the block and about to answer. No command goes out until it has ended.
  bool lostAgentRunning = false;
  UniqueHandle lostAgent;      // its process, when it could be opened
  DWORD lostAgentId = 0;
};

// The backup folder this run made, held from its creation until it is emptied at the end
// (see common/held_folder.h): no other program can rename or delete it meanwhile. Before
// anything is restored from it or deleted in it, the folder at its path must still be the
// one held; once it is found not to be, nothing more is done through it.
struct HeldBackupFolder {
  UniqueFile handle;
  std::wstring path;      // as it was made, with its last backslash
  bool replaced = false;  // found not to be the folder at its path (said once in the log)
};

struct ProcessState {
  HINSTANCE instance = nullptr;
  std::wstring programFolder;  // without a trailing separator
  std::wstring dataFolder;     // DataDir as last read; empty when none recorded
  wchar_t helperTexts[kHelperTextSlots][kHelperTextUnits] = {};
  PairList copyList;     // sources, destinations
  PairList backupList;   // backup paths, destinations
  PairList pendingList;  // sources, destinations of the copies that failed
  AgentLink agent;
  HeldBackupFolder backupFolder;
};

ProcessState& State();

// Text of a HelperTexts slot; an empty text for a slot outside 0..11.
const wchar_t* HelperText(int slot);
