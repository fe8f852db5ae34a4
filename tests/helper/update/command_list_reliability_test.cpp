// Hostile command texts through the product's reader and parser, checked against an
// independent model of the grammar: 10,000 seeded texts, the same number of raw value
// reads through the real registry, and whole lists through the reading loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "common/unique_handle.h"
#include "helper/base/process_state.h"
#include "helper/update/command_list.h"
#include "tests/reliability/command_model.h"
#include "tests/reliability/hostile_text.h"
#include "tests/support/test_env.h"

namespace {

using reltest::Narrow;

constexpr int kTexts = 10000;
const wchar_t kUntouched[] = L"<untouched>";

struct Coverage {
  int texts = 0, parsable = 0, nul = 0, loneSurrogate = 0, longest = 0;
  int byCode[7] = {};
  int argument255 = 0, argument256Rejected = 0, unclosed = 0, nearMiss = 0;
};

bool HasLoneSurrogate(const std::wstring& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
  }
  return false;
}

void Count(Coverage& coverage, const std::wstring& text, const reltest::ModelCommand& model) {
  ++coverage.texts;
  coverage.longest = std::max<int>(coverage.longest, static_cast<int>(text.size()));
  if (text.find(L'\0') != std::wstring::npos) ++coverage.nul;
  if (HasLoneSurrogate(text)) ++coverage.loneSurrogate;
  if (model.parsable) {
    ++coverage.parsable;
    ++coverage.byCode[model.code];
    if (model.first.size() == 255 || model.second.size() == 255) ++coverage.argument255;
  } else if (model.code != 0) {
    const auto arguments = reltest::ModelArguments(text, 2);
    if (!arguments && text.find(L'"') != std::wstring::npos) ++coverage.unclosed;
    // Complete quotes but an argument of 256 units or more: rejected by the length rule.
    size_t quotes = 0, run = 0;
    bool inside = false, overlong = false;
    for (wchar_t c : text) {
      if (c == L'"') {
        if (inside && run > 255) overlong = true;
        inside = !inside;
        run = 0;
        ++quotes;
      } else if (inside) {
        ++run;
      }
    }
    if (overlong) ++coverage.argument256Rejected;
  } else {
    ++coverage.nearMiss;
  }
}

TEST(CommandListReliability, ParserAgreesWithTheModelOnHostileTexts) {
  reltest::Rng rng(reltest::BaseSeed());
  reltest::HostileText generator(rng);
  Coverage coverage;
  int disagreements = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::wstring text = generator.Text();
    const reltest::ModelCommand model = reltest::ModelParse(text);
    Count(coverage, text, model);

    int code = -7;
    std::wstring first = kUntouched, second = kUntouched;
    const bool parsable = ParseCommand(text, code, first, second);
    const bool twoArguments = model.code == kCommandCopy || model.code == kCommandRename;
    const bool agrees = parsable == model.parsable && code == model.code &&
                        first == (model.parsable ? model.first : kUntouched) &&
                        second == (model.parsable && twoArguments ? model.second : kUntouched);
    if (!agrees && ++disagreements <= 10) {
      ADD_FAILURE() << "text #" << i << ": " << Narrow(text) << "\n  product: " << parsable << " code " << code
                    << " [" << Narrow(first) << "] [" << Narrow(second) << "]\n  model:   " << model.parsable
                    << " code " << model.code << " [" << Narrow(model.first) << "] [" << Narrow(model.second) << "]";
    }

    // The judgement the list checker reports: the same verdict and code.
    const CommandTextVerdict verdict = JudgeCommandText(std::wstring_view(text));
    EXPECT_EQ(verdict.fault == CommandTextFault::kNone, parsable) << "text #" << i;
    EXPECT_EQ(verdict.code, code) << "text #" << i;

    // The extractors on their own, whatever the keyword.
    std::wstring one = kUntouched;
    const auto oneModel = reltest::ModelArguments(text, 1);
    EXPECT_EQ(ParseOneArgument(text, one), oneModel.has_value()) << "text #" << i;
    EXPECT_EQ(one, oneModel ? (*oneModel)[0] : kUntouched) << "text #" << i;
    std::wstring a = kUntouched, b = kUntouched;
    const auto twoModel = reltest::ModelArguments(text, 2);
    EXPECT_EQ(ParseTwoArguments(text, a, b), twoModel.has_value()) << "text #" << i;
    EXPECT_EQ(a, twoModel ? (*twoModel)[0] : kUntouched) << "text #" << i;
    EXPECT_EQ(b, twoModel ? (*twoModel)[1] : kUntouched) << "text #" << i;
  }
  EXPECT_EQ(disagreements, 0);
  std::printf(
      "[reliability] parser: %d texts, %d parsable (copy %d, delete %d, rename %d, wait %d, run %d, "
      "runandwait %d), %d keyword texts unclosed, %d with an argument over 255 units, %d with one of "
      "exactly 255 accepted, %d without a keyword, %d with NULs, %d with lone surrogates, longest %d units\n",
      coverage.texts, coverage.parsable, coverage.byCode[1], coverage.byCode[2], coverage.byCode[3],
      coverage.byCode[4], coverage.byCode[5], coverage.byCode[6], coverage.unclosed, coverage.argument256Rejected,
      coverage.argument255, coverage.nearMiss, coverage.nul, coverage.loneSurrogate, coverage.longest);
  // The generator reaches what it is meant to reach.
  for (int code = 1; code <= 6; ++code) EXPECT_GE(coverage.byCode[code], 50) << "code " << code;
  EXPECT_GE(coverage.argument255, 30);
  EXPECT_GE(coverage.argument256Rejected, 30);
  EXPECT_GE(coverage.unclosed, 100);
  EXPECT_GE(coverage.nearMiss, 500);
  EXPECT_GE(coverage.nul, 300);
  EXPECT_GE(coverage.loneSurrogate, 300);
  EXPECT_GE(coverage.longest, 780);
}

std::string StoredBytes(HKEY key, const wchar_t* name) {
  std::string bytes(8192, '\0');
  DWORD size = static_cast<DWORD>(bytes.size());
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size),
            ERROR_SUCCESS);
  bytes.resize(size);
  return bytes;
}

// Raw value data of every kind (any registry type, odd sizes, NULs, 0 to 1,600 bytes
// and just around the 1559-byte read limit) through the real registry and the reader.
TEST(CommandListReliability, ReaderAgreesWithTheModelOnRawValues) {
  pstest::DeleteProductKey();
  pstest::CreateUpdateKey();
  UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2\\Update", 0, KEY_ALL_ACCESS,
                          key.put()),
            ERROR_SUCCESS);
  reltest::Rng rng(reltest::BaseSeed() + 1);
  reltest::HostileText generator(rng);
  static const DWORD kTypes[] = {REG_SZ, REG_SZ, REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD, REG_NONE};
  int unreadable = 0, cutAtNul = 0, oddSize = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::wstring text = generator.Text();
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    const uint32_t shape = rng.Below(10);
    if (shape == 0) bytes.push_back(static_cast<char>(rng.Below(256)));         // an odd byte at the end
    if (shape == 1) bytes.resize(rng.Between(1555, 1562), 'x');                 // at the read limit
    if (shape == 2 && !bytes.empty()) bytes.pop_back();                         // half a unit cut off
    if (shape >= 5) bytes.append(2, '\0');                                      // a terminator, as usual
    const DWORD type = kTypes[rng.Below(std::size(kTypes))];
    ASSERT_EQ(RegSetValueExW(key.get(), L"q7cmd0", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);

    // The model reads what the registry keeps: Wine adds a terminator to string data
    // that lacks one (Windows keeps the bytes as given).
    bytes = StoredBytes(key.get(), L"q7cmd0");
    const std::optional<std::wstring> model = reltest::ModelRead(bytes);
    const std::optional<std::wstring> read = ReadCommandValue(key.get(), 0);
    ASSERT_EQ(read.has_value(), model.has_value()) << "value #" << i << " of " << bytes.size() << " bytes";
    if (!model) {
      ++unreadable;
      continue;
    }
    if (bytes.size() % 2) ++oddSize;
    // Cut at a NUL of the text itself, with more of the text after it.
    if (model->size() < text.size() && text[model->size()] == L'\0') ++cutAtNul;
    ASSERT_EQ(*read, *model) << "value #" << i;
  }
  std::printf("[reliability] reader: %d raw values, %d too long to read, %d with an odd size, %d cut at a NUL\n",
              kTexts, unreadable, oddSize, cutAtNul);
  EXPECT_GE(unreadable, 100);
  EXPECT_GE(oddSize, 500);
  EXPECT_GE(cutAtNul, 300);
}

// Whole lists (gaps, unreadable and unparsable values among good ones) through the
// reading loop, both scans and the deletion, against the model.
TEST(CommandListReliability, ReadingLoopsAgreeWithTheModelOnWholeLists) {
  pstest::DeleteProductKey();
  pstest::CreateUpdateKey();
  UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2\\Update", 0, KEY_ALL_ACCESS,
                          key.put()),
            ERROR_SUCCESS);
  const std::wstring logPath = pstest::FreshDir(L"reading-loops") + L"\\ps.upgrd.log";
  reltest::Rng rng(reltest::BaseSeed() + 2);
  reltest::HostileText generator(rng);
  constexpr int kLists = 1000;
  for (int l = 0; l < kLists; ++l) {
    std::vector<std::optional<reltest::ModelValue>> values(rng.Between(0, 12));
    for (auto& value : values) {
      if (rng.Chance(5)) continue;  // a gap
      std::wstring text;
      if (rng.Chance(70)) {  // mostly well-formed commands, so that the lists go on
        static const std::vector<std::wstring> kGood = {L"copy", L"wait", L"run", L"delete", L"rename", L"runandwait"};
        const std::wstring& keyword = rng.Pick(kGood);
        text = keyword + L" \"" + generator.Argument() + L"\"";
        if (keyword == L"copy" || keyword == L"rename") text += L" \"" + generator.Argument() + L"\"";
      } else {
        text = generator.Text();
      }
      reltest::ModelValue v;
      v.bytes.assign(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
      if (rng.Chance(3)) v.bytes.resize(1600, 'y');
      value = v;
    }
    // Replace the values: every q7cmd name this test may have left.
    for (long i = 0; i < 16; ++i) RegDeleteValueW(key.get(), CommandValueName(i).c_str());
    for (size_t i = 0; i < values.size(); ++i) {
      if (!values[i]) continue;
      ASSERT_EQ(RegSetValueExW(key.get(), CommandValueName(static_cast<long>(i)).c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(values[i]->bytes.data()),
                               static_cast<DWORD>(values[i]->bytes.size())),
                ERROR_SUCCESS);
      values[i]->bytes = StoredBytes(key.get(), CommandValueName(static_cast<long>(i)).c_str());
    }
    const reltest::ModelList model = reltest::ModelRun(values);

    State().copyList = PairList();
    const std::vector<std::wstring> read = ReadCommandList(key.get());
    ASSERT_EQ(State().copyList.size(), model.copies.size()) << "list #" << l;
    for (size_t i = 0; i < model.copies.size(); ++i) {
      EXPECT_EQ(State().copyList.first[i], model.copies[i].first) << "list #" << l << " pair " << i;
      EXPECT_EQ(State().copyList.second[i], model.copies[i].second) << "list #" << l << " pair " << i;
    }
    EXPECT_EQ(FindFirstCommand(key.get(), kCommandWait), model.wait) << "list #" << l;
    EXPECT_EQ(FindFirstCommand(key.get(), kCommandRun), model.run) << "list #" << l;

    DeleteCommandValues(key.get(), read, logPath);
    for (size_t i = 0; i < values.size(); ++i) {
      const bool expected = values[i] && i >= model.deleted;
      EXPECT_EQ(pstest::CommandValueExists(static_cast<long>(i)), expected) << "list #" << l << " value " << i;
    }
  }
  State().copyList = PairList();
}

// A deletion cut short leaves a list that starts at q7cmd0; failures are still logged in
// index order. A handle without the right to delete makes every deletion fail.
TEST(CommandListReliability, FailedDeletionsAreLoggedInIndexOrder) {
  pstest::DeleteProductKey();
  pstest::SetCommandList({L"copy \"a\" \"b\"", L"junk", L"run \"r\""});
  UniqueKey readOnly;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2\\Update", 0, KEY_READ,
                          readOnly.put()),
            ERROR_SUCCESS);
  const std::wstring logPath = pstest::FreshDir(L"deletion-order") + L"\\ps.upgrd.log";
  DeleteCommandValues(readOnly.get(), ReadCommandTexts(readOnly.get()), logPath);
  EXPECT_EQ(pstest::NormalizedLog(logPath), pstest::ExpectedLog({L"Unable to delete registry key: q7cmd0",
                                                                L"Unable to delete registry key: q7cmd1",
                                                                L"Unable to delete registry key: q7cmd2"}));
  EXPECT_EQ(pstest::ReadCommandValues().size(), 3u);
}

}  // namespace
