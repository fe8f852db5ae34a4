// Every link between the documentation's pages (and to the README) leads to a page that
// exists and, when it names one, to a heading of that page.
#include <gtest/gtest.h>

#include <cwctype>
#include <map>
#include <regex>
#include <set>

#include "tests/docs/doc_markdown.h"

namespace {

// A heading's anchor as GitHub makes it: lower case, blanks as "-", punctuation dropped.
std::wstring Anchor(const std::wstring& heading) {
  std::wstring anchor;
  for (const wchar_t c : heading) {
    if (c == L' ') {
      anchor.push_back(L'-');
    } else if (c == L'-' || c == L'_' || std::iswalnum(c)) {
      anchor.push_back(static_cast<wchar_t>(std::towlower(c)));
    }
  }
  return anchor;
}

std::set<std::wstring> Anchors(const std::vector<std::wstring>& lines) {
  std::set<std::wstring> anchors;
  bool fenced = false;
  for (const std::wstring& line : lines) {
    if (line.rfind(L"```", 0) == 0) fenced = !fenced;
    if (fenced || line.rfind(L"#", 0) != 0) continue;
    const size_t text = line.find_first_not_of(L'#');
    if (text == std::wstring::npos || line[text] != L' ') continue;
    anchors.insert(Anchor(doctest::Trim(line.substr(text))));
  }
  return anchors;
}

TEST(DocumentationLinks, LeadToPagesAndHeadingsThatExist) {
  const std::vector<doctest::DocFile> docs = doctest::LoadDocs();
  ASSERT_GE(docs.size(), 8u);
  std::map<std::wstring, std::set<std::wstring>> anchors;
  for (const doctest::DocFile& doc : docs) anchors[doc.name] = Anchors(doc.lines);
  // The README lies one level up, beside the docs folder's copy.
  const std::vector<std::wstring> readme = doctest::ReadLines(pstest::BinDir() + L"\\README.md");
  ASSERT_GT(readme.size(), 10u) << "README.md is not beside the documentation";
  anchors[L"../README.md"] = Anchors(readme);

  const std::wregex link(LR"re(\]\(([^)#\s]*)(#[^)\s]*)?\))re");
  size_t links = 0;
  for (const doctest::DocFile& doc : docs) {
    for (size_t i = 0; i < doc.lines.size(); ++i) {
      const std::wstring& line = doc.lines[i];
      for (std::wsregex_iterator m(line.begin(), line.end(), link), end; m != end; ++m) {
        const std::wstring target = (*m)[1].str();
        const std::wstring fragment = (*m)[2].matched ? (*m)[2].str().substr(1) : std::wstring();
        if (target.find(L"://") != std::wstring::npos) continue;
        if (target.size() > 3 && target.substr(target.size() - 4) == L".png") continue;
        const std::wstring page = target.empty() ? doc.name : target;
        SCOPED_TRACE(testing::Message() << doctest::Utf8(doc.name) << ":" << i + 1 << " "
                                        << doctest::Utf8((*m)[0].str()));
        ++links;
        const auto found = anchors.find(page);
        ASSERT_NE(found, anchors.end()) << "no page " << doctest::Utf8(page);
        if (!fragment.empty()) {
          EXPECT_TRUE(found->second.count(fragment)) << "no heading #" << doctest::Utf8(fragment);
        }
      }
    }
  }
  EXPECT_GE(links, 20u);
}

}  // namespace
