#pragma once
// The staging copy of a file that is to be replaced at the next start of Windows: it
// lies beside the file, named with "_" before the file name, so that the delayed rename
// stays within one folder (one volume).
#include <string>
#include <string_view>

// "C:\App\lib.dll" -> "C:\App\_lib.dll"; "/" counts as a separator, as it does for
// Windows. A path without a separator gets the "_" in front, which keeps a relative name
// in its own (current) folder.
std::wstring StagingPath(std::wstring_view destination);
