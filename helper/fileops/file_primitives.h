#pragma once
// Single-file operations. Each makes one attempt, logs every failed system call through
// LogLastError with its fixed context text, and returns 1 for success, 0 for failure.
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "common/whole_replace.h"

// Copies source over destination. resetAttributes: set the destination to
// FILE_ATTRIBUTE_NORMAL first, then replace it whole (ReplaceFileWhole: a failure leaves
// its old bytes); without it, a plain CopyFileW (the backup copies, into a folder of
// their own).
int fileCopy(const wchar_t* source, const wchar_t* destination, int resetAttributes);

// Replaces destination by source, or schedules that for the next start of Windows, by
// the route the Windows family picks (boot-time rename file, update agent, or a whole
// staging copy "_name" beside the destination renamed at the next start; one whose copy
// failed is removed).
int fileMove(const wchar_t* source, const wchar_t* destination, int resetAttributes);

// Deletes a file (its attributes reset first).
int fileDelete(const wchar_t* path);

// Removes an empty folder; 1 also when the folder is not there.
int removeDirectory(const wchar_t* path);

// The copy done by the update agent (directly before Windows 2000).
int fileCopy1(const wchar_t* source, const wchar_t* destination);

// The move done by the update agent.
int fileMove1(const wchar_t* source, const wchar_t* destination);

// fileCopy(source, destination, 1) for each pair of a list, taken in order, made a chunk
// of pairs at a time: the chunk's destinations have their attributes reset and their new
// files written beside them, the new files are flushed together, and each Copy then only
// puts its file in place. Each destination folder is first cleared of what replacements
// cut short left there (ClearLeftoversIn), once. Copy(i) logs what fileCopy would log for
// pair i and returns what it would return; a pair whose new file could not be written
// beforehand (or whose source is the destination of an earlier pair not yet in place) is
// copied by fileCopy then.
// Call Copy for the pairs in order, each once; what is not copied is left as it was.
class ChunkedCopies {
 public:
  ChunkedCopies(const std::vector<std::wstring>& sources, const std::vector<std::wstring>& destinations);
  int Copy(size_t index);

 private:
  struct Prepared {
    DWORD resetError = ERROR_SUCCESS;  // of the attribute reset, logged as fileCopy logs it
    WholeReplacement replacement;
  };
  void PrepareFrom(size_t first);

  const std::vector<std::wstring>& sources_;
  const std::vector<std::wstring>& destinations_;
  size_t first_ = 0;
  std::vector<Prepared> chunk_;
  std::set<std::wstring> swept_;  // destination folders cleared of leftovers, upper case
};
