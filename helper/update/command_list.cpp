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

std::vector<std::wstring> ReadCommandTexts(HKEY updateKey) {
  std::vector<std::wstring> texts;
  while (std::optional<std::wstring> text = ReadCommandValue(updateKey, static_cast<long>(texts.size()))) {
    texts.push_back(std::move(*text));
  }
  return texts;
}

std::vector<std::wstring> ReadCommandList(HKEY updateKey) {
  std::vector<std::wstring> texts = ReadCommandTexts(updateKey);
  for (const std::wstring& text : texts) {
    int code = 0;
    std::wstring first, second;
    if (!ParseCommand(text, code, first, second)) break;
    if (code == kCommandCopy) State().copyList.Append(std::move(first), std::move(second));
  }
  return texts;
}

void DeleteCommandValues(HKEY updateKey, const std::vector<std::wstring>& readAtStart,
                         const std::wstring& logPath) {
  // A list that reads otherwise than at the start was written while this run went on
  // (the application rewrote it, or a second start of the application handed over a new
  // update): it is not the list this run carried out, and the next run needs it whole.
  // The check and the deletion are two steps that nothing ties together: a list written
  // in the instant between them can still be lost, whole or in part.
  if (ReadCommandTexts(updateKey) != readAtStart) {
    WriteLog(logPath, L"The command list changed during the run: it is left for the next run.");
    return;
  }
  // Deleted from the last value down, so that a run cut short here (killed, or the
  // machine going off) leaves a run of values that still starts at q7cmd0: the next run
  // reads it and carries out those commands again, which puts the same files in place.
  // Deleted from q7cmd0 up, it would leave values after a gap that no run ever reads or
  // deletes, and that a later list of the same length would take up as its own. The
  // values deleted and the log lines are the same as in index order.
  const long count = static_cast<long>(readAtStart.size());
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
