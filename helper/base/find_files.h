#pragma once
#include <string>
#include <vector>

// Lists the entries matching pattern (a folder and a wildcard), leaving out hidden and
// system entries, "." and "..", and folders when skipFolders is set. Appends bare names
// to names. Returns false, names unchanged, when FindFirstFileW fails.
bool FindFiles(const std::wstring& pattern, std::vector<std::wstring>& names, bool skipFolders);
