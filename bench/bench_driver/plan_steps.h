#pragma once
// The registry steps of a benchmark plan, done between timed runs. Each returns the
// registry's status code (ERROR_SUCCESS when done).
#include <windows.h>

#include <string>

// Replaces Helper's command list by COUNT values q7cmd0.. of the form
// copy "SOURCE\fNNNNN.dat" "DESTINATION\fNNNNN.dat", and removes any value after them.
LSTATUS WriteCopyList(unsigned long count, const std::wstring& source,
                      const std::wstring& destination);

// Sets Wine's per-program Windows version (win7, vista, winxp, ...); "-" removes it.
LSTATUS SetWineVersion(const std::wstring& exeName, const std::wstring& version);

// Writes DefaultSiteId, which picks Helper's language library.
LSTATUS SetSiteId(DWORD site);
