#include "helper/update/command_list.h"

#include <vector>

#include "common/text_format.h"
#include "helper/base/process_state.h"
#include "helper/support/log.h"

bool ParseOneArgument(std::wstring_view text, std::wstring& argument) {
  return ParseOneArgumentText(text, argument);
}

bool ParseTwoArguments(std::wstring_view text, std::wstring& first, std::wstring& second) {
  return ParseTwoArgumentsText(text, first, second);
}

bool ParseCommand(std::wstring_view text, int& code, std::wstring& first, std::wstring& second) {
  return ParseCommandText(text, code, first, second);
}

std::wstring CommandValueName(long index) { return Format(L"q7cmd%ld", index); }

std::optional<std::wstring> ReadCommandValue(HKEY updateKey, long index) {
  const std::wstring name = CommandValueName(index);
  // One unit more than the size given, so that the odd byte of a 1559-byte value has
  // somewhere to go; the text is cut at the size returned, never trusted to end in NUL.
  wchar_t data[kCommandValueBytes / sizeof(wchar_t) + 1] = {};
  DWORD size = kCommandValueBytes;
  if (RegQueryValueExW(updateKey, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                       &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return TextFromBytes(data, size);
}

std::optional<std::wstring> FindFirstCommand(HKEY updateKey, int wantedCode) {
  for (long index = 0;; ++index) {
    const std::optional<std::wstring> text = ReadCommandValue(updateKey, index);
    if (!text) return std::nullopt;
    int code = 0;
    std::wstring first, second;
    if (!ParseCommand(*text, code, first, second)) return std::nullopt;
    if (code == wantedCode) return first;
  }
}

void ReadCommandList(HKEY updateKey) {
  for (long index = 0;; ++index) {
    const std::optional<std::wstring> text = ReadCommandValue(updateKey, index);
    if (!text) return;
    int code = 0;
    std::wstring first, second;
    if (!ParseCommand(*text, code, first, second)) return;
    if (code == kCommandCopy) State().copyList.Append(std::move(first), std::move(second));
  }
}

void DeleteCommandValues(HKEY updateKey, const std::wstring& logPath) {
  // Deleted from the last value down, so that a run cut short here (killed, or the
  // machine going off) leaves a run of values that still starts at q7cmd0: the next run
  // reads it and carries out those commands again, which puts the same files in place.
  // Deleted from q7cmd0 up, it would leave values after a gap that no run ever reads or
  // deletes, and that a later list of the same length would take up as its own. The
  // values deleted and the log lines are the same as in index order.
  long count = 0;
  while (ReadCommandValue(updateKey, count)) ++count;
  std::vector<bool> failed(static_cast<size_t>(count), false);
  for (long index = count - 1; index >= 0; --index) {
    const std::wstring name = CommandValueName(index);
    failed[static_cast<size_t>(index)] = RegDeleteValueW(updateKey, name.c_str()) != ERROR_SUCCESS;
  }
  bool allDeleted = true;
  for (long index = 0; index < count; ++index) {
    if (!failed[static_cast<size_t>(index)]) continue;
    allDeleted = false;
    WriteLog(logPath, Format(L"Unable to delete registry key: %ls", CommandValueName(index).c_str()));
  }
  if (allDeleted) WriteLog(logPath, L"All of the registry keys were deleted.");
}
