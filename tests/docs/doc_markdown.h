#pragma once
// Reads the documentation's Markdown as the documentation tests need it: the files of
// docs/ (copied beside the test programs at build time), the places marked
// "<!-- doc-test KIND[: ARGUMENT] -->", and the table or fenced block after each mark.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_handle.h"
#include "tests/support/test_env.h"

namespace doctest {

inline std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
  return text;
}

inline std::string Utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr,
                        nullptr);
  }
  return bytes;
}

inline std::wstring Trim(std::wstring_view text) {
  const size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring_view::npos) return std::wstring();
  const size_t last = text.find_last_not_of(L" \t");
  return std::wstring(text.substr(first, last - first + 1));
}

struct DocFile {
  std::wstring name;                // e.g. L"postsetup.md"
  std::vector<std::wstring> lines;  // without line ends
};

// A file's lines (UTF-8), without their line ends.
inline std::vector<std::wstring> ReadLines(const std::wstring& path) {
  const std::wstring text = Wide(pstest::ReadBytes(path));
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Every Markdown file of the documentation, in name order.
inline std::vector<DocFile> LoadDocs() {
  std::vector<DocFile> docs;
  const std::wstring folder = pstest::BinDir() + L"\\docs";
  WIN32_FIND_DATAW data{};
  UniqueFind find(FindFirstFileW((folder + L"\\*.md").c_str(), &data));
  if (!find) return docs;
  do {
    DocFile doc;
    doc.name = data.cFileName;
    doc.lines = ReadLines(folder + L"\\" + doc.name);
    docs.push_back(std::move(doc));
  } while (FindNextFileW(find.get(), &data));
  std::sort(docs.begin(), docs.end(), [](const DocFile& a, const DocFile& b) { return a.name < b.name; });
  return docs;
}

// A mark and what follows it: the rows of a table (cells split, outer pipes gone, the
// header and its rule left out) or the lines of a fenced block.
struct Marked {
  std::wstring file;
  size_t line = 0;  // 1-based, of the mark
  std::wstring kind;
  std::wstring argument;
  std::vector<std::vector<std::wstring>> rows;
  std::vector<std::wstring> block;
  bool hasBlock = false;

  std::string Where() const { return Utf8(file) + ":" + std::to_string(line); }
};

// The cells of a table row: split at every "|" not escaped as "\|" (as GitHub's tables
// do, also inside code spans), "\|" turned into "|", each cell trimmed.
inline std::vector<std::wstring> SplitRow(std::wstring_view row) {
  std::wstring text = Trim(row);
  if (!text.empty() && text.front() == L'|') text.erase(0, 1);
  if (!text.empty() && text.back() == L'|' && (text.size() < 2 || text[text.size() - 2] != L'\\')) text.pop_back();
  std::vector<std::wstring> cells;
  std::wstring cell;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'|') {
      cell.push_back(L'|');
      ++i;
    } else if (text[i] == L'|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell.push_back(text[i]);
    }
  }
  cells.push_back(Trim(cell));
  return cells;
}

// Every mark of the documentation, in file and line order. A mark stands right before its
// table or fenced block (blank lines may come between); a mark followed by anything else
// (prose, another mark) has neither.
inline std::vector<Marked> FindMarks(const std::vector<DocFile>& docs) {
  std::vector<Marked> marks;
  const std::wstring open = L"<!-- doc-test ";
  for (const DocFile& doc : docs) {
    for (size_t i = 0; i < doc.lines.size(); ++i) {
      const std::wstring line = Trim(doc.lines[i]);
      if (line.rfind(open, 0) != 0 || line.size() < open.size() + 4 || line.substr(line.size() - 4) != L" -->") {
        continue;
      }
      Marked mark;
      mark.file = doc.name;
      mark.line = i + 1;
      const std::wstring body = Trim(line.substr(open.size(), line.size() - open.size() - 4));
      const size_t colon = body.find(L':');
      mark.kind = Trim(body.substr(0, colon));
      if (colon != std::wstring::npos) mark.argument = Trim(body.substr(colon + 1));
      // What follows: the next non-blank line that is not another mark.
      size_t j = i + 1;
      while (j < doc.lines.size() && Trim(doc.lines[j]).empty()) ++j;
      if (j < doc.lines.size()) {
        const std::wstring next = Trim(doc.lines[j]);
        if (next.rfind(L"```", 0) == 0) {
          mark.hasBlock = true;
          for (++j; j < doc.lines.size() && Trim(doc.lines[j]).rfind(L"```", 0) != 0; ++j) {
            mark.block.push_back(doc.lines[j]);
          }
        } else if (next.rfind(L"|", 0) == 0) {
          // Header, rule, then the rows.
          for (size_t k = j + 2; k < doc.lines.size() && Trim(doc.lines[k]).rfind(L"|", 0) == 0; ++k) {
            mark.rows.push_back(SplitRow(doc.lines[k]));
          }
        }
      }
      marks.push_back(std::move(mark));
    }
  }
  return marks;
}

inline std::vector<Marked> MarksOfKind(const std::vector<Marked>& marks, std::wstring_view kind) {
  std::vector<Marked> found;
  for (const Marked& mark : marks) {
    if (mark.kind == kind) found.push_back(mark);
  }
  return found;
}

// The code spans of a cell, in order: the text between matching backticks, with one
// blank taken off each end when it has one at both (as Markdown does).
inline std::vector<std::wstring> CodeSpans(std::wstring_view cell) {
  std::vector<std::wstring> spans;
  size_t at = 0;
  for (;;) {
    const size_t open = cell.find(L'`', at);
    if (open == std::wstring_view::npos) return spans;
    const size_t close = cell.find(L'`', open + 1);
    if (close == std::wstring_view::npos) return spans;
    std::wstring span(cell.substr(open + 1, close - open - 1));
    if (span.size() >= 2 && span.front() == L' ' && span.back() == L' ' &&
        span.find_first_not_of(L' ') != std::wstring::npos) {
      span = span.substr(1, span.size() - 2);
    }
    spans.push_back(std::move(span));
    at = close + 1;
  }
}

// "‹N × c›" stands for N times the character c (for texts too long to print).
inline std::wstring ExpandRepeats(std::wstring_view text) {
  std::wstring out;
  size_t at = 0;
  for (;;) {
    const size_t open = text.find(L'\u2039', at);
    if (open == std::wstring_view::npos) break;
    const size_t close = text.find(L'\u203A', open);
    const size_t times = text.find(L" \u00D7 ", open);
    if (close == std::wstring_view::npos || times == std::wstring_view::npos || times > close) {
      out.append(text.substr(at, open + 1 - at));
      at = open + 1;
      continue;
    }
    const std::wstring count(text.substr(open + 1, times - open - 1));
    const std::wstring unit(text.substr(times + 3, close - times - 3));
    out.append(text.substr(at, open - at));
    const unsigned long n = wcstoul(count.c_str(), nullptr, 10);
    for (unsigned long k = 0; k < n; ++k) out.append(unit);
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

// The text with every "‹…›" placeholder turned into the one character kPlaceholder, so
// that it can stand against a printf conversion of a program's text.
inline constexpr wchar_t kPlaceholder = L'\x01';
inline std::wstring WithPlaceholders(std::wstring_view text) {
  std::wstring out;
  size_t at = 0;
  for (;;) {
    const size_t open = text.find(L'\u2039', at);
    const size_t close = open == std::wstring_view::npos ? open : text.find(L'\u203A', open);
    if (open == std::wstring_view::npos || close == std::wstring_view::npos) break;
    out.append(text.substr(at, open - at));
    out.push_back(kPlaceholder);
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace doctest
