// PostSetup.exe's manifest and version resource, read from the built program.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "common/version.h"
#include "tests/support/test_env.h"

namespace {

using GetFileVersionInfoSizeWFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetFileVersionInfoWFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using VerQueryValueWFunction = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

template <typename Function>
Function Entry(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class Resources : public testing::Test {
 protected:
  void SetUp() override {
    exe_ = pstest::BinPath(L"PostSetup.exe");
    versionDll_.reset(LoadLibraryW(L"version.dll"));
    ASSERT_TRUE(versionDll_);
    auto size = Entry<GetFileVersionInfoSizeWFunction>(versionDll_.get(), "GetFileVersionInfoSizeW");
    auto read = Entry<GetFileVersionInfoWFunction>(versionDll_.get(), "GetFileVersionInfoW");
    query_ = Entry<VerQueryValueWFunction>(versionDll_.get(), "VerQueryValueW");
    ASSERT_TRUE(size && read && query_);
    DWORD handle = 0;
    const DWORD bytes = size(exe_.c_str(), &handle);
    ASSERT_GT(bytes, 0u);
    info_.resize(bytes);
    ASSERT_TRUE(read(exe_.c_str(), 0, bytes, info_.data()));
  }
  std::wstring Text(const wchar_t* name) {
    void* value = nullptr;
    UINT units = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!query_(info_.data(), path.c_str(), &value, &units) || !value) return L"<missing>";
    return static_cast<const wchar_t*>(value);
  }
  std::wstring exe_;
  UniqueModule versionDll_;
  VerQueryValueWFunction query_ = nullptr;
  std::vector<BYTE> info_;
};

TEST_F(Resources, VersionResource) {
  void* value = nullptr;
  UINT bytes = 0;
  ASSERT_TRUE(query_(info_.data(), L"\\", &value, &bytes));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  const DWORD high = MAKELONG(PS_VERSION_MINOR, PS_VERSION_MAJOR);
  const DWORD low = MAKELONG(PS_VERSION_BUILD, PS_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  const std::wstring version = L"" PS_VERSION_TEXT;
  EXPECT_EQ(Text(L"FileVersion"), version);
  EXPECT_EQ(Text(L"FileDescription"), L"PostSetup exe");
  EXPECT_EQ(Text(L"InternalName"), L"PostSetup");
  EXPECT_EQ(Text(L"OriginalFilename"), L"PostSetup.exe");
  EXPECT_EQ(Text(L"ProductName"), L"Parcel Studio");
  EXPECT_EQ(Text(L"ProductVersion"), L"Parcel Studio (Build: " + version + L")");
  ASSERT_TRUE(query_(info_.data(), L"\\VarFileInfo\\Translation", &value, &bytes));
  ASSERT_GE(bytes, 4u);
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0409);
  EXPECT_EQ(static_cast<const WORD*>(value)[1], 0x04B0);
}

TEST_F(Resources, ConsoleProgramThatRunsAsInvoker) {
  UniqueModule image(LoadLibraryExW(exe_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(image);
  HRSRC found = FindResourceW(image.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_TRUE(found);
  const char* data = static_cast<const char*>(LockResource(LoadResource(image.get(), found)));
  const std::string manifest(data, SizeofResource(image.get(), found));
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos)
      << manifest;
  // The PE header's subsystem: the console.
  const std::string bytes = pstest::ReadBytes(exe_);
  ASSERT_GT(bytes.size(), 0x200u);
  const auto peOffset = *reinterpret_cast<const DWORD*>(bytes.data() + 0x3C);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(bytes.data() + peOffset);
  EXPECT_EQ(headers->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

}  // namespace
