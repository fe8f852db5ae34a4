// ParseCommand on any text: never out of bounds, and whatever it accepts is what a
// plain reading of the command text gives; JudgeCommandText agrees and names the fault.
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "helper/update/command_text.h"

namespace {

// The keyword a text starts with, in the parser's order ("runandwait" before "run").
int ExpectedCode(std::u16string_view text) {
  static const struct {
    const char16_t* keyword;
    int code;
  } kKeywords[] = {{u"copy", kCommandCopy}, {u"rename", kCommandRename}, {u"delete", kCommandDelete},
                   {u"wait", kCommandWait}, {u"runandwait", kCommandRunAndWait}, {u"run", kCommandRun}};
  for (const auto& k : kKeywords) {
    if (text.substr(0, std::u16string_view(k.keyword).size()) == k.keyword) return k.code;
  }
  return kCommandNone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = Utf16Units(data, size);
  const std::u16string_view view(text);
  int code = -1;
  const std::u16string untouched = u"\x2603 untouched";
  std::u16string first = untouched, second = untouched;
  const bool parsed = ParseCommandText(view, code, first, second);

  const int expectedCode = ExpectedCode(view);
  FUZZ_CHECK(code == expectedCode);
  if (expectedCode == kCommandNone) FUZZ_CHECK(!parsed);
  const bool twoArguments = code == kCommandCopy || code == kCommandRename;

  // The quoted stretches of the text, the way a reader counts them.
  const size_t open1 = view.find(u'"');
  const size_t close1 = open1 == view.npos ? view.npos : view.find(u'"', open1 + 1);
  const size_t open2 = close1 == view.npos ? view.npos : view.find(u'"', close1 + 1);
  const size_t close2 = open2 == view.npos ? view.npos : view.find(u'"', open2 + 1);
  const bool firstComplete = close1 != view.npos && close1 - open1 - 1 <= kArgumentUnits - 1;
  const bool secondComplete = close2 != view.npos && close2 - open2 - 1 <= kArgumentUnits - 1;
  const bool expected = expectedCode != kCommandNone && firstComplete && (!twoArguments || secondComplete);
  FUZZ_CHECK(parsed == expected);

  // The judgement the list checker reports gives the same verdict, and the first fault a
  // reader meets.
  const CommandTextVerdict verdict = JudgeCommandText(view);
  FUZZ_CHECK((verdict.fault == CommandTextFault::kNone) == parsed);
  FUZZ_CHECK(verdict.code == code);
  if (expectedCode == kCommandNone) {
    FUZZ_CHECK(verdict.fault == CommandTextFault::kNoKeyword);
  } else if (!firstComplete || (twoArguments && !secondComplete)) {
    const int at = firstComplete ? 2 : 1;
    const size_t close = at == 1 ? close1 : close2;
    const size_t open = at == 1 ? open1 : open2;
    FUZZ_CHECK(verdict.argument == at);
    if (close == view.npos) {
      FUZZ_CHECK(verdict.fault == CommandTextFault::kMissingQuote);
    } else {
      FUZZ_CHECK(verdict.fault == CommandTextFault::kArgumentTooLong);
      FUZZ_CHECK(verdict.units == close - open - 1);
    }
  } else {
    FUZZ_CHECK(verdict.argument == 0);
  }

  if (!parsed) {
    FUZZ_CHECK(first == untouched);
    FUZZ_CHECK(second == untouched);
    return 0;
  }
  FUZZ_CHECK(first == view.substr(open1 + 1, close1 - open1 - 1));
  FUZZ_CHECK(first.size() < kArgumentUnits);
  if (twoArguments) {
    FUZZ_CHECK(second == view.substr(open2 + 1, close2 - open2 - 1));
    FUZZ_CHECK(second.size() < kArgumentUnits);
  } else {
    FUZZ_CHECK(second == untouched);
  }

  // The shipped wide form agrees (wchar_t is wider here, but holds every unit).
  std::wstring wide(text.begin(), text.end());
  int wideCode = -1;
  std::wstring wideFirst, wideSecond;
  FUZZ_CHECK(ParseCommandText(std::wstring_view(wide), wideCode, wideFirst, wideSecond) == parsed);
  FUZZ_CHECK(wideCode == code);
  FUZZ_CHECK(std::u16string(wideFirst.begin(), wideFirst.end()) == first);
  return 0;
}
