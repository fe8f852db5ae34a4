// The Windows family: the classification table, the version query around it, and the
// families that Wine's per-program version emulation gives a real process.
#include <gtest/gtest.h>

#include <cstring>

#include "helper/base/windows_family.h"
#include "tests/helper/fileops/fileops_fixture.h"

namespace {

constexpr BYTE kWorkstation = VER_NT_WORKSTATION;             // 1
constexpr BYTE kDomainController = VER_NT_DOMAIN_CONTROLLER;  // 2
constexpr BYTE kServer = VER_NT_SERVER;                       // 3

struct Row {
  DWORD major, minor, platform;
  BYTE product;
  int family;
};

// Every row of the table, with the values at its edges; each row also tries values of
// the fields that must not matter there.
const Row kRows[] = {
    // 3.x: WinNT3 whatever the rest.
    {3, 0, 2, kWorkstation, WinNT3},
    {3, 51, 2, kServer, WinNT3},
    {3, 10, 1, 0, WinNT3},
    // 4.0 decided by the platform id alone.
    {4, 0, 1, 0, Win95},
    {4, 0, 1, kServer, Win95},
    {4, 0, 2, kWorkstation, WinNT4},
    {4, 0, 2, kServer, WinNT4},
    {4, 0, 0, kWorkstation, WinUnknown},
    {4, 0, 3, kWorkstation, WinUnknown},
    // 4.10 and 4.90 whatever the platform id.
    {4, 10, 1, 0, Win98},
    {4, 10, 2, kServer, Win98},
    {4, 90, 1, 0, WinME},
    {4, 90, 0, 0, WinME},
    {4, 1, 1, 0, WinUnknown},
    {4, 11, 1, 0, WinUnknown},
    {4, 91, 1, 0, WinUnknown},
    // 5.x: the product type never matters.
    {5, 0, 2, kServer, Win2000},
    {5, 1, 2, kWorkstation, WinXP},
    {5, 1, 2, kServer, WinXP},
    {5, 2, 2, kWorkstation, WinServer2003},
    {5, 2, 2, kServer, WinServer2003},
    {5, 3, 2, kWorkstation, WinNewer},
    {5, 99, 2, kWorkstation, WinNewer},
    // 6.0 and 6.1 split by the product type.
    {6, 0, 2, kWorkstation, WinVista},
    {6, 0, 2, kServer, WinServer2008},
    {6, 0, 2, kDomainController, WinServer2008},
    {6, 0, 2, 0, WinServer2008},
    {6, 1, 2, kWorkstation, Win7},
    {6, 1, 2, kServer, WinServer2008R2},
    {6, 1, 2, kDomainController, WinServer2008R2},
    // 6.2 and 6.3 (what later systems report without a manifest) are unknown.
    {6, 2, 2, kWorkstation, WinUnknown},
    {6, 3, 2, kWorkstation, WinUnknown},
    {6, 4, 2, kServer, WinUnknown},
    // 7 and above: newer.
    {7, 0, 2, kWorkstation, WinNewer},
    {10, 0, 2, kWorkstation, WinNewer},
    {10, 0, 2, kServer, WinNewer},
    // 0 to 2: unknown.
    {0, 0, 0, 0, WinUnknown},
    {1, 0, 1, 0, WinUnknown},
    {2, 11, 2, kWorkstation, WinUnknown},
};

TEST(ClassifyWindowsVersion, EveryRowOfTheTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << row.major << "." << row.minor << " platform " << row.platform
                                    << " product " << int(row.product));
    EXPECT_EQ(ClassifyWindowsVersion(row.major, row.minor, row.platform, row.product), row.family);
  }
}

TEST(ClassifyWindowsVersion, CodesAreFixedNumbers) {
  EXPECT_EQ(WinUnknown, -1);
  EXPECT_EQ(WinNT3, 0);
  EXPECT_EQ(Win95, 1);
  EXPECT_EQ(WinNT4, 2);
  EXPECT_EQ(Win98, 3);
  EXPECT_EQ(WinME, 4);
  EXPECT_EQ(Win2000, 5);
  EXPECT_EQ(WinXP, 6);
  EXPECT_EQ(WinServer2003, 7);
  EXPECT_EQ(WinVista, 8);
  EXPECT_EQ(Win7, 9);
  EXPECT_EQ(WinServer2008, 10);
  EXPECT_EQ(WinServer2008R2, 11);
  EXPECT_EQ(WinNewer, 12);
}

// A stand-in for GetVersionExW: checks the record it is handed and fills it.
struct FakeVersion {
  static inline BOOL succeed = TRUE;
  static inline DWORD major = 0, minor = 0, platform = 0;
  static inline BYTE product = 0;
  static inline bool recordWasClean = false;

  static BOOL WINAPI Query(LPOSVERSIONINFOW record) {
    auto* info = reinterpret_cast<OSVERSIONINFOEXW*>(record);
    OSVERSIONINFOEXW clean{};
    clean.dwOSVersionInfoSize = 284;
    recordWasClean = std::memcmp(info, &clean, sizeof(clean)) == 0;
    if (!succeed) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwPlatformId = platform;
    info->wProductType = product;
    return TRUE;
  }
};

TEST(FamilyFromVersionQuery, FailingQueryIsUnknown) {
  FakeVersion::succeed = FALSE;
  // A failing query is unknown even when the record would have said Windows 7.
  FakeVersion::major = 6;
  FakeVersion::minor = 1;
  FakeVersion::platform = 2;
  FakeVersion::product = 1;
  EXPECT_EQ(FamilyFromVersionQuery(&FakeVersion::Query), WinUnknown);
}

TEST(FamilyFromVersionQuery, AsksWithAZeroedExtendedRecord) {
  FakeVersion::succeed = TRUE;
  FakeVersion::major = 6;
  FakeVersion::minor = 0;
  FakeVersion::platform = 2;
  FakeVersion::product = 1;
  EXPECT_EQ(FamilyFromVersionQuery(&FakeVersion::Query), WinVista);
  EXPECT_TRUE(FakeVersion::recordWasClean);
  FakeVersion::product = 3;
  EXPECT_EQ(FamilyFromVersionQuery(&FakeVersion::Query), WinServer2008);
}

// Every NT system from Windows 2000 on wants the privilege enabled before a restart,
// also those that report 6.2 and later and so are of no known family.
TEST(NeedsShutdownPrivilege, NtFromWindows2000OnIncludingTheUnknownLaterOnes) {
  struct Case {
    DWORD major, minor, platform;
    bool wanted;
  };
  const Case cases[] = {
      {4, 10, VER_PLATFORM_WIN32_WINDOWS, false}, {4, 0, VER_PLATFORM_WIN32_NT, false},
      {5, 0, VER_PLATFORM_WIN32_NT, true},        {6, 1, VER_PLATFORM_WIN32_NT, true},
      {6, 2, VER_PLATFORM_WIN32_NT, true},        {6, 3, VER_PLATFORM_WIN32_NT, true},
      {10, 0, VER_PLATFORM_WIN32_NT, true},       {6, 2, VER_PLATFORM_WIN32_WINDOWS, false},
  };
  FakeVersion::succeed = TRUE;
  FakeVersion::product = VER_NT_WORKSTATION;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " platform " << c.platform);
    FakeVersion::major = c.major;
    FakeVersion::minor = c.minor;
    FakeVersion::platform = c.platform;
    EXPECT_EQ(NeedsShutdownPrivilegeFromVersionQuery(&FakeVersion::Query), c.wanted);
  }
  FakeVersion::succeed = FALSE;
  EXPECT_FALSE(NeedsShutdownPrivilegeFromVersionQuery(&FakeVersion::Query));
}

// What Wine's per-program version gives a real process running Helper's code. Wine
// reports product type 3 for "win7" and 1 for "win2008r2", so those two come out
// swapped; win8 and win10 report 6.2 to a program without a compatibility manifest.
TEST(WindowsFamilyUnderWine, EachEmulatedVersionGivesItsFamily) {
  struct Case {
    const wchar_t* version;
    int family;
  };
  const Case cases[] = {
      {L"win95", Win95},          {L"win98", Win98},       {L"winme", WinME},
      {L"nt40", WinNT4},          {L"win2k", Win2000},     {L"winxp", WinXP},
      {L"win2003", WinServer2003}, {L"vista", WinVista},   {L"win2008", WinServer2008},
      {L"win7", WinServer2008R2}, {L"win2008r2", Win7},    {L"win8", WinUnknown},
      {L"win10", WinUnknown},
  };
  fileops_test::Driver driver;
  driver.Stage(pstest::FreshDir(L"family"));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Wine version " << std::wstring(c.version).c_str());
    driver.SetVersion(c.version);
    EXPECT_EQ(static_cast<int>(driver.Run(L"family")), c.family);
    EXPECT_EQ(driver.Run(L"win2000"), c.family >= Win2000 ? 1u : 0u);
  }
}

}  // namespace
