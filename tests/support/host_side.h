#pragma once
// The machine that hosts Wine, seen from a test program: what a Windows program cannot do
// under Wine but a test must arrange (a link, a small volume), done by host commands. The
// tests run as root, so the host commands may mount.
#include <string>

namespace pstest {

// The host's path of a Windows path of this prefix.
std::string HostPath(const std::wstring& windowsPath);

// Runs a host shell command (/bin/sh -c) and waits for it; its exit status, or -1 when it
// could not be started or did not end within timeoutMs. Wine gives no handle for a host
// process, so its end is seen through a marker file it writes last.
int RunHostShell(const std::string& command, unsigned timeoutMs = 60000);

// A host symbolic link at link to target: Windows code sees a folder link as a junction
// or symbolic link (FILE_ATTRIBUTE_REPARSE_POINT). Fails the test when it cannot be made.
void MakeHostLink(const std::wstring& target, const std::wstring& link);

// A volume of `kib` KiB (a tmpfs) that is drive `letter`: of this prefix while it lives. It
// fills up for real: a write past its end fails with "Disk full".
class SmallVolume {
 public:
  SmallVolume(wchar_t letter, unsigned kib);
  ~SmallVolume();
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool ok() const { return ok_; }
  std::wstring Root() const { return std::wstring(1, letter_) + L":\\"; }

 private:
  wchar_t letter_;
  std::string mountPoint_;
  std::string driveLink_;
  bool ok_ = false;
};

}  // namespace pstest
