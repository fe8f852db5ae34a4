#pragma once
// Replacing a file whole or not at all: the new bytes are written beside the file, under
// a temporary name of its own (TemporaryPathFor), flushed to the disk, and then put in the
// file's place with one rename through the handle that wrote them, so that no one can
// change, swap or delete them in between. A copy cut short (a full disk, a source that
// cannot be read to its end, a kill, the power going) leaves the file with its old bytes
// or all of the new ones; at worst the temporary file stays, which the next replacement
// of that file clears. Shared by Helper's copies and the update agent's, so that every
// route puts files in place the same way.
//
// One exception, so that a replacement fails only where a plain copy would: a destination
// that another program holds open while letting others write it (a virus scanner, an
// indexer, a backup tool reading it) cannot be renamed over, and gets the new bytes
// copied into it instead, once the temporary file has shown that they fit and that the
// source reads to its end. Such a copy can be cut short by a kill or the power going.
#include <windows.h>

#include <string>
#include <vector>

#include "common/replace_names.h"
#include "common/unique_handle.h"

// A file's number on its volume, whatever path names it. Files on two volumes may share
// one: a caller that keeps files apart by it may take two for one, never one for two.
struct FileIdentity {
  LONGLONG index = 0;
  bool operator==(const FileIdentity& other) const { return index == other.index; }
};

// One replacement in its three steps, for a caller that replaces many files and takes
// each step for all of them in turn (FlushTogether). Abandoned (its temporary file
// deleted) when it is destroyed before Commit.
class WholeReplacement {
 public:
  WholeReplacement() = default;
  ~WholeReplacement();
  WholeReplacement(WholeReplacement&& other) noexcept;
  WholeReplacement& operator=(WholeReplacement&& other) noexcept;
  WholeReplacement(const WholeReplacement&) = delete;
  WholeReplacement& operator=(const WholeReplacement&) = delete;

  // Writes a copy of source beside destination (not yet flushed), with the source's
  // attributes and last-write time as CopyFileW gives them. A destination that is missing
  // while a set-aside copy of its old bytes lies beside it (a replacement cut short
  // between its two renames) gets those back first. A destination in use fails here, as
  // CopyFileW fails on it (ERROR_SHARING_VIOLATION), and so does a source that is one of
  // notFrom (files about to be replaced: their bytes are not yet the ones to copy). False
  // with the last error of the step that failed, nothing written.
  bool Write(const wchar_t* source, const wchar_t* destination, const std::vector<FileIdentity>& notFrom = {});

  // Flushes the new bytes to the disk. The result is kept for Commit as well.
  bool Flush();

  // Puts the written file in the destination's place (flushing it first if Flush was not
  // called), or copies its bytes into a destination held open by another program that
  // lets others write it. False with the error of the step that failed (a destination in
  // use as ERROR_SHARING_VIOLATION); the temporary file is gone either way.
  bool Commit();

  bool written() const { return static_cast<bool>(out_); }
  // The destination's identity when it existed at Write.
  bool destinationExisted() const { return destinationExisted_; }
  const FileIdentity& destinationIdentity() const { return destinationIdentity_; }

 private:
  bool OpenTemporary(DWORD attributes);
  bool CopyIntoDestination(DWORD renameError);
  void Discard();
  void RemoveTemporary();

  std::wstring destination_;
  std::wstring temporary_;
  UniqueFile out_;  // the temporary file, shared with no one
  DWORD sourceAttributes_ = 0;
  FILETIME sourceWriteTime_{};
  bool destinationExisted_ = false;
  FileIdentity destinationIdentity_;
  bool flushed_ = false;
  DWORD flushError_ = ERROR_SUCCESS;
};

// Flushes the written replacements (null entries skipped) with several flushes in flight
// at once, on a few short-lived threads: a file system commits the flushes it has in hand
// together (one journal write and one disk cache flush for many files), where one flush
// after another each waits for its own. Each result is kept for its Commit. Blocks until
// every flush has returned.
void FlushTogether(WholeReplacement* const* replacements, size_t count);

// Write, Flush and Commit for one file.
bool ReplaceFileWhole(const wchar_t* source, const wchar_t* destination);

// The last step where Windows has no replacing rename: the old file is renamed aside
// (SetAsidePathFor), the new one renamed into its place, and the old one deleted; when
// the second rename fails the old file is renamed back. A set-aside file found beside a
// destination that exists is one whose replacement had finished its renames: it is
// deleted. One beside a destination that is missing holds that file's old bytes: it is
// put back first. False with the error of the rename that failed.
bool ReplaceByTwoRenames(const wchar_t* temporary, const wchar_t* destination);

// Puts a set-aside file left beside a missing destination back in its place. True when
// one was put back.
bool PutBackSetAside(const wchar_t* destination);

// Clears what replacements cut short left in a folder (given with or without its final
// separator), with one listing of it: temporary files, which hold only copies of new
// bytes, are deleted, except one that a replacement under way holds open; a set-aside
// file goes back in place of its destination when that is missing, and is deleted when
// it is not. A set-aside file whose destination its name does not tell (a long name cut
// short) is left alone. Nothing is logged.
void ClearLeftoversIn(const std::wstring& folder);
