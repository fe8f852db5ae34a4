#pragma once
#include <string>
#include <vector>

enum class HiddenEntries { Skip, Include };

// Lists the entries matching pattern (a folder and a wildcard), leaving out "." and "..",
// folders when skipFolders is set, and hidden and system entries unless told to include
// them. Appends bare names to names. Returns false, names unchanged, when FindFirstFileW
// fails.
bool FindFiles(const std::wstring& pattern, std::vector<std::wstring>& names, bool skipFolders,
               HiddenEntries hidden = HiddenEntries::Skip);
