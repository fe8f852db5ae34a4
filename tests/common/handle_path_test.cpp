// Where an open folder really is: the path comparison, and the check on real handles of
// the test prefix, its planted links included (scripts/make-template.sh), by both of the
// routes that read a handle's name.
#include "common/handle_path.h"

#include <gtest/gtest.h>

#include "common/unique_handle.h"
#include "common/path_case.h"
#include "common/path_compare.h"
#include "tests/support/host_side.h"
#include "tests/support/test_env.h"

namespace {

std::string Narrow(std::wstring_view text) { return std::string(text.begin(), text.end()); }

TEST(PathCompare, LongPrefixRootAndSameness) {
  struct Prefix {
    const wchar_t* finalPath;
    const wchar_t* full;
  };
  for (const Prefix& c : {Prefix{L"\\\\?\\C:\\ProgramData\\Orvane", L"C:\\ProgramData\\Orvane"},
                          Prefix{L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share\\x"},
                          Prefix{L"C:\\x", L"C:\\x"}, Prefix{L"\\\\?\\C:\\", L"C:\\"}}) {
    EXPECT_EQ(WithoutLongPathPrefix(c.finalPath), c.full) << Narrow(c.finalPath);
  }
  struct Root {
    const wchar_t* full;
    const wchar_t* below;
  };
  for (const Root& c : {Root{L"C:\\ProgramData\\Orvane", L"\\ProgramData\\Orvane"}, Root{L"C:\\", L"\\"},
                        Root{L"\\\\server\\share\\x\\y", L"\\x\\y"}, Root{L"\\\\server\\share", L""},
                        Root{L"\\\\server", L""}, Root{L"relative\\x", L""}}) {
    EXPECT_EQ(BelowRoot(c.full), c.below) << Narrow(c.full);
  }
  struct Same {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  };
  for (const Same& c : {Same{L"C:\\ProgramData\\Orvane", L"c:\\programdata\\ORVANE", true},
                        Same{L"C:\\pstest\\\x00C4LL\\Orvane", L"C:\\pstest\\\x00E4ll\\Orvane", true},
                        Same{L"C:\\x\\", L"C:\\x", true},
                        Same{L"C:\\x\\\\", L"C:\\x", true},
                        Same{L"C:\\x\\Parcel Studio2", L"C:\\x\\swap-link", false},
                        Same{L"C:\\x\\Parcel Studio2", L"C:\\x\\Parcel Studio", false},
                        Same{L"C:\\x\\Parcel Studio2", L"D:\\x\\Parcel Studio2", false},
                        Same{L"C:\\a", L"C:\\a\\b", false}}) {
    EXPECT_EQ(SamePath(c.a, c.b), c.same) << Narrow(c.a) << " / " << Narrow(c.b);
  }
}

// Letter case as the file system sets it aside: every letter that has a case, not only A
// to Z, and nothing more (no locale's rules: "ß" is not "SS"). Windows XP has no
// CompareStringOrdinal: its route upper-cases both names in the invariant locale and must
// answer alike.
TEST(SameNameIgnoringCase, EveryCasedLetterByEitherRoute) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  };
  const Case cases[] = {
      {L"Parcel Studio2", L"PARCEL STUDIO2", true},
      {L"\x00C4LL", L"\x00E4ll", true},              // ÄLL, äll
      {L"J\x00D6RG", L"j\x00F6rg", true},             // JÖRG, jörg
      {L"\x03A9\x039C\x0395\x0393\x0391", L"\x03C9\x03BC\x03B5\x03B3\x03B1", true},  // Greek
      {L"\x0416\x0423\x041A", L"\x0436\x0443\x043A", true},  // Cyrillic
      {L"\x00C4LL", L"ALL", false},
      {L"Stra\x00DF" L"e", L"STRASSE", false},
      {L"Stra\x00DF" L"e", L"STRA\x00DF" L"E", true},
      {L"abc", L"abcd", false},
      {L"", L"", true},
      {L"", L"a", false},
  };
  for (const CaseRoute route : {CaseRoute::kOrdinal, CaseRoute::kInvariantUpperCase}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (route == CaseRoute::kOrdinal ? "ordinal " : "invariant upper case ")
                                      << Narrow(c.a) << " / " << Narrow(c.b));
      EXPECT_EQ(SameNameIgnoringCase(c.a, c.b, route), c.same);
      EXPECT_EQ(SameNameIgnoringCase(c.b, c.a, route), c.same);
    }
  }
}

UniqueFile OpenFolder(const std::wstring& path) {
  return UniqueFile(CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// A folder opened through a link, as its last part or further up, is not the folder at
// its path; a real folder is, whatever the letter case of its name. Windows XP has no
// GetFinalPathNameByHandleW: its route reads the name below the volume's root.
TEST(CheckHandleIsAt, LinksOnTheWayAreElsewhereByEitherRoute) {
  const std::wstring real = pstest::FreshDir(L"handle-path") + L"\\Parcel Studio2";
  ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
  // "äll" on disk, asked for as "ÄLL": the same folder.
  const std::wstring caseFolder = pstest::FreshDir(L"handle-path-case");
  const std::wstring lower = caseFolder + L"\\\x00E4ll";
  const std::wstring upperAccented = caseFolder + L"\\\x00C4LL";
  ASSERT_TRUE(CreateDirectoryW(lower.c_str(), nullptr));
  std::wstring upper = real;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  struct Case {
    std::wstring opened;
    std::wstring expected;
    HandlePlace place;
  };
  const Case cases[] = {
      {real, real, HandlePlace::kAtPath},
      {upper, upper, HandlePlace::kAtPath},
      {upperAccented, upperAccented, HandlePlace::kAtPath},
      {L"C:\\pstest-links\\folder-link\\Orvane\\Parcel Studio2", L"C:\\pstest-links\\folder-link\\Orvane\\Parcel Studio2",
       HandlePlace::kElsewhere},
      {L"C:\\pstest-links\\maker-link\\Orvane\\Parcel Studio2", L"C:\\pstest-links\\maker-link\\Orvane\\Parcel Studio2",
       HandlePlace::kElsewhere},
      {L"C:\\pstest-links\\target-data", L"C:\\pstest-links\\target-data", HandlePlace::kAtPath},
      // The right name on another volume is another place.
      {real, L"Z:" + real.substr(2), HandlePlace::kElsewhere},
  };
  for (const NameRoute route : {NameRoute::kFinalPath, NameRoute::kBelowVolumeRoot}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (route == NameRoute::kFinalPath ? "final path " : "below root ")
                                      << Narrow(c.opened) << " as " << Narrow(c.expected));
      const UniqueFile folder = OpenFolder(c.opened);
      ASSERT_TRUE(folder) << GetLastError();
      const HandleCheck check = CheckHandleIsAt(folder.get(), c.expected, route);
      EXPECT_EQ(static_cast<int>(check.place), static_cast<int>(c.place)) << "code " << check.code;
    }
  }
}

TEST(CheckHandleIsAt, AHandleThatCannotBeReadIsUnchecked) {
  const HandleCheck check = CheckHandleIsAt(GetCurrentProcess(), L"C:\\windows");
  EXPECT_EQ(static_cast<int>(check.place), static_cast<int>(HandlePlace::kUnchecked));
  EXPECT_NE(check.code, 0u);
}

// Which object a path names now, links on the way allowed: the entry of its last part,
// read without following it, must be the held object. A held folder renamed away from
// outside Windows (a host process; Windows refuses the rename of a folder held so) and
// another put in its place is elsewhere, as is a link in its place; the folder reached
// through a link further up is the one the path names.
TEST(CheckHandleIsNamedBy, TheObjectThePathNamesNowNotHowItIsReached) {
  const std::wstring dir = pstest::FreshDir(L"handle-named-by");
  const std::wstring real = dir + L"\\held";
  const std::wstring swapped = dir + L"\\swapped";
  const std::wstring gone = dir + L"\\gone";
  for (const std::wstring& folder : {real, swapped, gone}) ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  struct Case {
    std::wstring opened;
    std::wstring named;
    HandlePlace place;
    HandlePlace placeByName;  // CheckHandleIsAt's answer: it refuses a link on the way as well
  };
  const std::wstring viaLinkOnTheWay = L"C:\\pstest-links\\maker-link\\Orvane\\Parcel Studio2";
  const std::wstring linkAsLastPart = L"C:\\pstest-links\\folder-link\\Orvane\\Parcel Studio2";
  const Case cases[] = {
      {real, real, HandlePlace::kAtPath, HandlePlace::kAtPath},
      {viaLinkOnTheWay, viaLinkOnTheWay, HandlePlace::kAtPath, HandlePlace::kElsewhere},
      {linkAsLastPart, linkAsLastPart, HandlePlace::kElsewhere, HandlePlace::kElsewhere},
      {L"C:\\pstest-links\\target-data", linkAsLastPart, HandlePlace::kElsewhere, HandlePlace::kElsewhere},
      {swapped, swapped, HandlePlace::kElsewhere, HandlePlace::kElsewhere},  // swapped below, after the open
      {gone, gone, HandlePlace::kUnchecked, HandlePlace::kUnchecked},     // renamed away below, nothing there
  };
  std::vector<UniqueFile> held;
  for (const Case& c : cases) {
    held.push_back(OpenFolder(c.opened));
    ASSERT_TRUE(held.back()) << Narrow(c.opened) << " " << GetLastError();
  }
  const std::string hostSwapped = pstest::HostPath(swapped);
  const std::string hostGone = pstest::HostPath(gone);
  ASSERT_EQ(pstest::RunHostShell("mv '" + hostSwapped + "' '" + hostSwapped + "-away' && mkdir '" + hostSwapped +
                                 "' && mv '" + hostGone + "' '" + hostGone + "-away'"),
            0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << Narrow(c.opened) << " as " << Narrow(c.named));
    const HandleCheck check = CheckHandleIsNamedBy(held[i].get(), c.named);
    EXPECT_EQ(static_cast<int>(check.place), static_cast<int>(c.place)) << "code " << check.code;
    const HandleCheck byName = CheckHandleIsAt(held[i].get(), c.named);
    if (c.place != HandlePlace::kUnchecked) {
      EXPECT_EQ(static_cast<int>(byName.place), static_cast<int>(c.placeByName)) << "code " << byName.code;
    }
  }
}

}  // namespace
