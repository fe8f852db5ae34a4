#include "standins/app_standin/list_check.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <map>

#include "common/text_format.h"
#include "helper/update/command_list.h"
#include "helper/update/command_text.h"

namespace {

constexpr wchar_t kPrefix[] = L"q7cmd";
constexpr size_t kPrefixUnits = 5;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A path Windows takes as it stands, not from some current folder: "X:\..." or a UNC or
// device path "\\...", either also written with "/", which Windows and Helper take for "\".
bool IsFullPath(const std::wstring& path) {
  if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && IsSeparator(path[2])) return true;
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// The folder a full path names its file in: "C:\Parcel" for "C:\Parcel\a.dll", "C:\" for
// "C:\a.dll".
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::wstring();
  return path.substr(0, slash == 2 ? 3 : slash);
}

// The first "%NAME%" of the text: two percent signs with a name between them that holds
// no path separator (so that "50% of\10%" is no reference).
std::optional<std::wstring> EnvironmentReference(const std::wstring& text) {
  for (size_t open = text.find(L'%'); open != std::wstring::npos; open = text.find(L'%', open + 1)) {
    const size_t close = text.find(L'%', open + 1);
    if (close == std::wstring::npos) return std::nullopt;
    const std::wstring name = text.substr(open + 1, close - open - 1);
    if (!name.empty() && name.find_first_of(L"\\/") == std::wstring::npos) return text.substr(open, close - open + 1);
  }
  return std::nullopt;
}

// How findings name the value, and how another finding refers to it.
std::wstring Where(const ListEntry& entry) {
  return entry.line ? Format(L"line %lu (%ls)", static_cast<unsigned long>(*entry.line), entry.name.c_str())
                    : entry.name;
}
std::wstring Reference(const ListEntry& entry) {
  return entry.line ? Format(L"line %lu", static_cast<unsigned long>(*entry.line)) : entry.name;
}

std::wstring NotACommand(const CommandTextVerdict& verdict) {
  switch (verdict.fault) {
    case CommandTextFault::kNoKeyword:
      return L"not a command: it begins with none of the keywords copy, rename, delete, wait, runandwait, run";
    case CommandTextFault::kMissingQuote:
      return Format(L"not a command: argument %d lacks a quote", verdict.argument);
    case CommandTextFault::kArgumentTooLong:
      return Format(L"not a command: argument %d is %lu units long, more than 255", verdict.argument,
                    static_cast<unsigned long>(verdict.units));
    case CommandTextFault::kNone:
      break;
  }
  return std::wstring();
}

class Checker {
 public:
  explicit Checker(const FileProbe& probe) : probe_(probe), files_(probe.isFile && probe.isFolder) {}

  // Helper reads the values from q7cmd0 up to the first number it cannot read.
  void Check(std::vector<ListEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const ListEntry& a, const ListEntry& b) {
      if (a.index.has_value() != b.index.has_value()) return a.index.has_value();
      return a.index.has_value() && *a.index < *b.index;
    });
    long readable = 0;
    for (const ListEntry& entry : entries) {
      if (entry.index && *entry.index == readable) ++readable;
    }
    for (const ListEntry& entry : entries) {
      if (!entry.index) {
        Add(entry, L"Helper never asks for a value of this name (only q7cmd0, q7cmd1, ..., without leading zeros)");
      } else if (*entry.index >= readable) {
        Add(entry, Format(L"after a gap (there is no q7cmd%ld): Helper never reads it", readable));
      } else {
        CheckRead(entry, readable);
      }
    }
  }

  std::vector<std::wstring> TakeFindings() { return std::move(findings_); }

 private:
  void Add(const ListEntry& entry, const std::wstring& what) { findings_.push_back(Where(entry) + L": " + what); }

  // The first value at which Helper's reading ends says so, and how many values that
  // leaves out.
  std::wstring EndOfList(const ListEntry& entry, long readable) {
    if (listEnded_) return std::wstring();
    listEnded_ = true;
    const long after = readable - *entry.index - 1;
    if (after <= 0) return L": Helper's list ends here";
    return Format(L": Helper's list ends here, and the %ld value%ls after it %ls never carried out", after,
                  after == 1 ? L"" : L"s", after == 1 ? L"is" : L"are");
  }

  void CheckRead(const ListEntry& entry, long readable) {
    if (entry.type == 2) {
      Add(entry, L"REG_EXPAND_SZ, not REG_SZ: Helper takes the text as it stands and expands nothing");
    } else if (entry.type != 1) {
      const wchar_t* name = RegistryTypeName(entry.type);
      Add(entry, (name ? std::wstring(name) : Format(L"type %lu", entry.type)) +
                     L", not REG_SZ: Helper reads its data as text");
    }
    if (!entry.text) {
      Add(entry, Format(L"%lu bytes of data, more than the %lu Helper reads", entry.bytes,
                        static_cast<unsigned long>(kCommandValueBytes)) +
                     EndOfList(entry, readable));
      return;
    }
    const CommandTextVerdict verdict = JudgeCommandText(std::wstring_view(*entry.text));
    if (verdict.fault != CommandTextFault::kNone) {
      Add(entry, NotACommand(verdict) + EndOfList(entry, readable));
      return;
    }
    int code = kCommandNone;
    std::wstring first, second;
    ParseCommand(*entry.text, code, first, second);
    const bool two = code == kCommandCopy || code == kCommandRename;
    for (int argument = 1; argument <= (two ? 2 : 1); ++argument) {
      if (std::optional<std::wstring> reference = EnvironmentReference(argument == 1 ? first : second)) {
        Add(entry, Format(L"argument %d holds %ls, which Helper does not expand", argument, reference->c_str()));
      }
    }
    if (code == kCommandCopy) CheckCopy(entry, first, second);
    if (code == kCommandRun) CheckRun(entry, first);
    if (code == kCommandWait || code == kCommandRun) CheckFirstOfItsKind(entry, code);
  }

  void CheckCopy(const ListEntry& entry, const std::wstring& source, const std::wstring& destination) {
    if (!IsFullPath(source)) {
      Add(entry, Format(L"the source %ls is not a full path", source.c_str()));
    } else if (files_ && probe_.isFolder(source)) {
      Add(entry, Format(L"the source %ls is a folder", source.c_str()));
    } else if (files_ && !probe_.isFile(source)) {
      Add(entry, Format(L"the source %ls does not exist", source.c_str()));
    }
    if (!IsFullPath(destination)) {
      Add(entry, Format(L"the destination %ls is not a full path", destination.c_str()));
    } else if (files_ && probe_.isFolder(destination)) {
      Add(entry, Format(L"the destination %ls is a folder", destination.c_str()));
    } else if (files_ && !probe_.isFolder(FolderOf(destination))) {
      Add(entry, Format(L"the destination's folder %ls does not exist", FolderOf(destination).c_str()));
    }
    copied_.push_back(destination);
  }

  // The program may be one that the list itself copies into place.
  void CheckRun(const ListEntry& entry, const std::wstring& program) {
    if (!IsFullPath(program)) {
      Add(entry, Format(L"the program %ls is not a full path", program.c_str()));
      return;
    }
    const bool copiedHere = std::any_of(copied_.begin(), copied_.end(), [&](const std::wstring& destination) {
      return _wcsicmp(destination.c_str(), program.c_str()) == 0;
    });
    if (files_ && !copiedHere && !probe_.isFile(program)) {
      Add(entry, Format(L"the program %ls does not exist", program.c_str()));
    }
  }

  // Helper looks each of them up from q7cmd0 and takes the first; a later one is ignored.
  void CheckFirstOfItsKind(const ListEntry& entry, int code) {
    const auto first = firstOfKind_.find(code);
    if (first == firstOfKind_.end()) {
      if (!listEnded_) firstOfKind_.emplace(code, Reference(entry));
      return;
    }
    Add(entry, code == kCommandWait
                   ? Format(L"a second wait command: Helper waits only on the first (%ls)", first->second.c_str())
                   : Format(L"a second run command: Helper starts only the first (%ls)", first->second.c_str()));
  }

  const FileProbe& probe_;
  const bool files_;
  bool listEnded_ = false;
  std::vector<std::wstring> copied_;
  std::map<int, std::wstring> firstOfKind_;
  std::vector<std::wstring> findings_;
};

}  // namespace

const wchar_t* RegistryTypeName(unsigned long type) {
  static const wchar_t* const kNames[] = {
      L"REG_NONE",          L"REG_SZ",   L"REG_EXPAND_SZ",         L"REG_BINARY",
      L"REG_DWORD",         L"REG_DWORD_BIG_ENDIAN", L"REG_LINK", L"REG_MULTI_SZ",
      L"REG_RESOURCE_LIST", L"REG_FULL_RESOURCE_DESCRIPTOR",      L"REG_RESOURCE_REQUIREMENTS_LIST",
      L"REG_QWORD"};
  return type < std::size(kNames) ? kNames[type] : nullptr;
}

std::optional<long> CommandValueIndex(std::wstring_view name) {
  if (name.size() <= kPrefixUnits) return std::nullopt;
  for (size_t i = 0; i < kPrefixUnits; ++i) {
    if (std::towlower(name[i]) != kPrefix[i]) return std::nullopt;
  }
  const std::wstring_view digits = name.substr(kPrefixUnits);
  if (digits.size() > 1 && digits[0] == L'0') return std::nullopt;
  long value = 0;
  for (const wchar_t c : digits) {
    if (c < L'0' || c > L'9') return std::nullopt;
    if (value > (LONG_MAX - (c - L'0')) / 10) return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  return value;
}

ListEntry ListFileEntry(size_t lineNumber, long index, const std::wstring& text) {
  ListEntry entry;
  entry.name = Format(L"q7cmd%ld", index);
  entry.line = lineNumber;
  entry.index = index;
  entry.type = 1;
  const std::wstring stored = text + L'\0';
  entry.bytes = static_cast<unsigned long>(stored.size() * sizeof(wchar_t));
  // What Helper's reader makes of such a value: nothing above its size, else the text up
  // to its first NUL.
  if (entry.bytes <= kCommandValueBytes) entry.text = TextFromBytes(stored.data(), entry.bytes);
  return entry;
}

std::vector<std::wstring> CheckCommandList(std::vector<ListEntry> entries, const FileProbe& probe) {
  Checker checker(probe);
  checker.Check(entries);
  return checker.TakeFindings();
}
