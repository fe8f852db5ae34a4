// Helper.exe's resources as built: the three dialog templates byte for byte, the two
// icon groups, the manifest and the version resource. Helper.exe is read as a data file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "common/version.h"
#include "tests/support/test_env.h"

namespace {

class HelperResources : public testing::Test {
 protected:
  void SetUp() override {
    module_.reset(LoadLibraryExW(pstest::BinPath(L"Helper.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(module_) << "LoadLibraryExW error " << GetLastError();
  }

  // The bytes of a resource; empty when it is not there.
  std::string Bytes(const wchar_t* type, const wchar_t* name) const {
    HRSRC info = FindResourceW(module_.get(), name, type);
    if (!info) return std::string();
    HGLOBAL loaded = LoadResource(module_.get(), info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return std::string();
    return std::string(static_cast<const char*>(data), SizeofResource(module_.get(), info));
  }

  UniqueModule module_;
};

// Reads the little-endian fields of a template in order.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  size_t offset() const { return at_; }

  uint16_t Word() {
    uint16_t v = 0;
    Read(&v, 2);
    return v;
  }
  uint32_t Dword() {
    uint32_t v = 0;
    Read(&v, 4);
    return v;
  }
  int16_t Short() { return static_cast<int16_t>(Word()); }
  void AlignDword() { at_ = (at_ + 3) & ~size_t{3}; }
  std::wstring Text() {
    std::wstring text;
    for (;;) {
      const uint16_t c = Word();
      if (!ok_ || c == 0) return text;
      text.push_back(static_cast<wchar_t>(c));
    }
  }
  // A name or ordinal field: "#<n>" for an ordinal, the text otherwise ("" for none).
  std::wstring NameOrOrdinal() {
    const size_t start = at_;
    const uint16_t first = Word();
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    at_ = start;
    return Text();
  }

 private:
  void Read(void* out, size_t n) {
    if (at_ + n > bytes_.size()) {
      ok_ = false;
      return;
    }
    memcpy(out, bytes_.data() + at_, n);
    at_ += n;
  }
  const std::string& bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

struct Item {
  uint16_t id;
  const wchar_t* windowClass;  // "#128" button, "#130" static
  uint32_t style;
  int16_t x, y, cx, cy;
  const wchar_t* text;
};

struct Dialog {
  uint16_t id;
  int16_t cx, cy;
  std::vector<Item> items;
};

const Dialog kDialogs[] = {
    {101, 245, 39, {{1000, L"#130", 0x50020000, 13, 15, 219, 8, L"***"}}},
    {102,
     470,
     69,
     {{1002, L"#128", 0x50010001, 175, 49, 50, 14, L""},
      {1003, L"#128", 0x50010000, 244, 49, 50, 14, L""},
      {1001, L"#130", 0x50020000, 13, 6, 443, 37, L"**"}}},
    {103,
     319,
     66,
     {{1, L"#128", 0x50010001, 135, 47, 50, 14, L""}, {1004, L"#130", 0x50020000, 10, 7, 299, 35, L"*"}}},
};

TEST_F(HelperResources, DialogTemplatesAsSpecified) {
  for (const Dialog& d : kDialogs) {
    SCOPED_TRACE(testing::Message() << "dialog " << d.id);
    const std::string bytes = Bytes(RT_DIALOG, MAKEINTRESOURCEW(d.id));
    ASSERT_FALSE(bytes.empty());
    Reader r(bytes);
    // DLGTEMPLATE, not the extended form.
    EXPECT_EQ(r.Dword(), 0x80C000C0u);  // WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT
    EXPECT_EQ(r.Dword(), 0u);           // extended style
    ASSERT_EQ(r.Word(), d.items.size());
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), d.cx);
    EXPECT_EQ(r.Short(), d.cy);
    EXPECT_EQ(r.NameOrOrdinal(), L"");  // no menu
    EXPECT_EQ(r.NameOrOrdinal(), L"");  // no class of its own
    EXPECT_EQ(r.Text(), L"");           // no caption
    EXPECT_EQ(r.Word(), 8);
    EXPECT_EQ(r.Text(), L"MS Sans Serif");
    for (const Item& item : d.items) {
      SCOPED_TRACE(testing::Message() << "control " << item.id);
      r.AlignDword();
      EXPECT_EQ(r.Dword(), item.style);
      EXPECT_EQ(r.Dword(), 0u);
      EXPECT_EQ(r.Short(), item.x);
      EXPECT_EQ(r.Short(), item.y);
      EXPECT_EQ(r.Short(), item.cx);
      EXPECT_EQ(r.Short(), item.cy);
      EXPECT_EQ(r.Word(), item.id);
      EXPECT_EQ(r.NameOrOrdinal(), item.windowClass);
      EXPECT_EQ(r.NameOrOrdinal(), item.text);
      EXPECT_EQ(r.Word(), 0);  // no creation data
    }
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.offset(), bytes.size());
  }
}

#pragma pack(push, 2)
struct GroupEntry {
  BYTE width, height, colourCount, reserved;
  WORD planes, bitCount;
  DWORD bytesInRes;
  WORD id;
};
#pragma pack(pop)
static_assert(sizeof(GroupEntry) == 14);

TEST_F(HelperResources, TwoIconGroupsOfTheSameEightImages) {
  const std::vector<std::pair<int, int>> expected = {{16, 4}, {16, 8}, {16, 32}, {32, 4},
                                                     {32, 8}, {32, 32}, {48, 8}, {48, 32}};
  std::vector<std::string> images[2];
  for (int g = 0; g < 2; ++g) {
    const WORD group = g == 0 ? 107 : 108;
    SCOPED_TRACE(testing::Message() << "group " << group);
    const std::string dir = Bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(group));
    ASSERT_EQ(dir.size(), 6 + expected.size() * sizeof(GroupEntry));
    WORD header[3];
    memcpy(header, dir.data(), 6);
    EXPECT_EQ(header[0], 0);
    EXPECT_EQ(header[1], 1);
    ASSERT_EQ(header[2], expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      GroupEntry e;
      memcpy(&e, dir.data() + 6 + i * sizeof e, sizeof e);
      const auto [size, bpp] = expected[i];
      SCOPED_TRACE(testing::Message() << size << " px, " << bpp << " bpp");
      EXPECT_EQ(e.width, size);
      EXPECT_EQ(e.height, size);
      EXPECT_EQ(e.bitCount, bpp);
      EXPECT_EQ(e.colourCount, bpp == 4 ? 16 : 0);
      const std::string image = Bytes(RT_ICON, MAKEINTRESOURCEW(e.id));
      ASSERT_EQ(image.size(), e.bytesInRes);
      BITMAPINFOHEADER info;
      ASSERT_GE(image.size(), sizeof info);
      memcpy(&info, image.data(), sizeof info);
      EXPECT_EQ(info.biWidth, size);
      EXPECT_EQ(info.biHeight, 2 * size);  // colour and mask
      EXPECT_EQ(info.biBitCount, bpp);
      // The system takes it as an icon of that size.
      HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(image.data())),
                                            static_cast<DWORD>(image.size()), TRUE, 0x00030000, size, size, 0);
      EXPECT_TRUE(icon) << GetLastError();
      if (icon) DestroyIcon(icon);
      images[g].push_back(image);
    }
  }
  EXPECT_EQ(images[0], images[1]);
}

TEST_F(HelperResources, ManifestAsksForTheInvokersRightsOnly) {
  const std::string manifest = Bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos)
      << manifest;
  EXPECT_EQ(manifest.find("compatibility"), std::string::npos);
  EXPECT_EQ(manifest.find("dependency"), std::string::npos);
  EXPECT_EQ(manifest.find("assemblyIdentity"), std::string::npos);
}

// version.dll is not among what the tests link; its three calls are taken at run time.
class VersionInfo {
 public:
  explicit VersionInfo(const std::wstring& path) {
    version_.reset(LoadLibraryW(L"version.dll"));
    if (!version_) return;
    auto sizeOf = Function<DWORD(WINAPI*)(LPCWSTR, LPDWORD)>("GetFileVersionInfoSizeW");
    auto read = Function<BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID)>("GetFileVersionInfoW");
    query_ = Function<BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT)>("VerQueryValueW");
    if (!sizeOf || !read || !query_) return;
    DWORD ignored = 0;
    const DWORD size = sizeOf(path.c_str(), &ignored);
    if (size == 0) return;
    data_.resize(size);
    if (!read(path.c_str(), 0, size, data_.data())) data_.clear();
  }
  bool ok() const { return !data_.empty(); }

  const void* Query(const std::wstring& key, UINT& length) const {
    void* value = nullptr;
    length = 0;
    if (!query_(data_.data(), key.c_str(), &value, &length)) return nullptr;
    return value;
  }
  std::wstring Text(const std::wstring& name) const {
    UINT length = 0;
    const void* value = Query(L"\\StringFileInfo\\040904B0\\" + name, length);
    if (!value) return L"<missing>";
    std::wstring text(static_cast<const wchar_t*>(value), length);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }

 private:
  template <typename F>
  F Function(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(version_.get(), name)));
  }
  UniqueModule version_;
  BOOL(WINAPI* query_)(LPCVOID, LPCWSTR, LPVOID*, PUINT) = nullptr;
  std::vector<char> data_;
};

std::wstring Widen(const char* text) { return std::wstring(text, text + strlen(text)); }

TEST(HelperVersion, FixedPartAndTexts) {
  const VersionInfo info(pstest::BinPath(L"Helper.exe"));
  ASSERT_TRUE(info.ok());
  UINT length = 0;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(info.Query(L"\\", length));
  ASSERT_TRUE(fixed);
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  const DWORD ms = (PS_VERSION_MAJOR << 16) | PS_VERSION_MINOR;
  const DWORD ls = (PS_VERSION_PATCH << 16) | PS_VERSION_BUILD;
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);

  const auto* translation = static_cast<const WORD*>(info.Query(L"\\VarFileInfo\\Translation", length));
  ASSERT_TRUE(translation);
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);

  const std::wstring version = Widen(PS_VERSION_TEXT);
  EXPECT_EQ(info.Text(L"FileVersion"), version);
  EXPECT_EQ(info.Text(L"FileDescription"), L"Helper DLL");
  EXPECT_EQ(info.Text(L"InternalName"), L"Helper");
  EXPECT_EQ(info.Text(L"OriginalFilename"), L"Helper.DLL");
  EXPECT_EQ(info.Text(L"ProductName"), L"Parcel Studio");
  EXPECT_EQ(info.Text(L"ProductVersion"), L"Parcel Studio (Build: " + version + L")");
}

}  // namespace
