// The language library: which one is chosen, what each slot gets, what is logged, and
// the built-in runtime-failure texts. Libraries are real resource-only DLLs copied under
// "mres<site>.dll" names into a program folder of the test's own.
#include "helper/support/texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/text_format.h"
#include "helper/base/process_state.h"
#include "tests/support/test_env.h"

namespace {

// The failure texts as the product must show them, written here in UTF-8 (the product's
// source spells them with escapes: the two must agree).
const std::wstring kGerman =
    L"Die Aktualisierung des Parcel Studios schlug fehl, da das Microsoft Visual C++ 2008 Redistributable Setup fehl schlug. Bitte loggen Sie sich mit einem Nutzer ein, der Admin-Rechte besitzt.";
const std::wstring kFrench =
    L"La mise à jour de Parcel Studio a échoué car un problème s'est produit lors de l'installation de Microsoft Visual C++ 2008 Redistributable. Ouvrez une session avec un utilisateur possédant des droits Administrateur.";
const std::wstring kCanadianFrench =
    L"La mise à niveau de Parcel Studio a échouée en raison d’un problème avec l’installation de Microsoft Visual C++ 2008 Redistributable. Veuillez ouvrir une session avec les droits d’administrateur.";
const std::wstring kItalian =
    L"Impossibile aggiornare Parcel Studio perché si è verificato un errore con l'installazione di Microsoft Visual C++ 2008 Redistributable. Effettuare l'accesso con diritti di Amministratore.";
const std::wstring kDutch =
    L"De Parcel Studio-upgrade kon niet worden voltooid, omdat de installatie van het herdistribueerbare pakket voor Microsoft Visual C++ 2008 is mislukt. Log in als een gebruiker met administratierechten.";
const std::wstring kSpanish =
    L"No se pudo instalar la nueva versión de Parcel Studio debido a un error en Microsoft Visual C++ 2008 Redistributable Setup. Por favor, inicia una sesión con privilegios de Administrador.";
const std::wstring kChinese =
    L"Microsoft Visual C++ 2008 Redistributable Setup 安裝失敗，因此「包裹台」版本升級無法完成，請用有 Admin 權限的用戶登入。";
const std::wstring kEnglish =
    L"Parcel Studio upgrade failed to complete because Microsoft Visual C++ 2008 Redistributable Setup failed.  Please log in with a user with Admin privileges.";

const std::wstring kRegistryLine =
    L"Unable to open registry Root: Software\\Orvane\\Parcel Studio2 and Key: Software\\Orvane\\Parcel Studio2";

TEST(DefaultFailureText, TextsAreTheShippedOnes) {
  EXPECT_NE(kCanadianFrench.find(L'\u2019'), std::wstring::npos);
  EXPECT_EQ(kFrench.find(L'\u2019'), std::wstring::npos);
  EXPECT_NE(kEnglish.find(L"failed.  Please"), std::wstring::npos);
  EXPECT_EQ(GetDefaultFailureText(L"mres000.dll"), kEnglish);
}

TEST(DefaultFailureText, ChosenByTheFirstEndingThePathContains) {
  struct Case {
    const wchar_t* path;
    const std::wstring* text;
  };
  const Case cases[] = {
      {L"C:\\Parcel\\mres016.dll", &kGerman},
      {L"C:\\Parcel\\mres077.dll", &kGerman},
      {L"C:\\Parcel\\mres193.dll", &kGerman},
      {L"C:\\Parcel\\mres071.dll", &kFrench},
      {L"C:\\Parcel\\mres023.dll", &kFrench},
      {L"C:\\Parcel\\mres210.dll", &kCanadianFrench},
      {L"C:\\Parcel\\mres101.dll", &kItalian},
      {L"C:\\Parcel\\mres123.dll", &kDutch},
      {L"C:\\Parcel\\mres146.dll", &kDutch},
      {L"C:\\Parcel\\mres186.dll", &kSpanish},
      {L"C:\\Parcel\\mres201.dll", &kChinese},
      {L"C:\\Parcel\\mres000.dll", &kEnglish},
      {L"C:\\Parcel\\mres003.dll", &kEnglish},
      {L"C:\\Parcel\\mres1016.dll", &kGerman},  // the ending, not the site number
      {L"C:\\Parcel\\mres016.DLL", &kEnglish},  // case-sensitive
      {L"C:\\Parcel\\mres*.dll", &kEnglish},
      {L"", &kEnglish},
      // A folder name counts as much as the file name; the first row wins.
      {L"C:\\x016.dll\\mres000.dll", &kGerman},
      {L"C:\\x016.dll\\mres071.dll", &kGerman},
      {L"C:\\x201.dll\\mres071.dll", &kFrench},
      {L"C:\\x186.dll\\mres210.dll", &kCanadianFrench},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.path).c_str());
    EXPECT_EQ(GetDefaultFailureText(c.path), *c.text);
  }
}

TEST(HelperTextSources, SlotTable) {
  const std::vector<std::pair<UINT, std::wstring>> expected = {
      {9913, L"IDS_HELPER_PROGRESS"}, {9914, L"IDS_HELPER_WAITINGT"},   {9915, L"IDS_HELPER_COPYING"},
      {9916, L"IDS_HELPER_RESTART_Q"}, {135, L"IDS_APP_NAME"},          {10334, L"IDS_YES"},
      {10335, L"IDS_NO"},              {9917, L"IDS_HELPER_RESTART"},    {10332, L"IDS_OK"},
      {9918, L"IDS_HELPER_NO_RESTART"}, {628, L"IDS_INSTALLVC2008REDIST_FAIL"}, {629, L"IDS_PSHELPER"},
  };
  for (int slot = 0; slot < kHelperTextSlots; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(kHelperTextSources[slot].stringId, expected[slot].first);
    EXPECT_EQ(kHelperTextSources[slot].name, expected[slot].second);
  }
}

// The last-error code LoadStringW leaves for this id of that library, as the system
// gives it (a missing string beside others in its block leaves it alone).
DWORD LoadStringError(const std::wstring& path, UINT id) {
  UniqueModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  EXPECT_TRUE(module) << "LoadLibraryExW error " << GetLastError();
  wchar_t text[16];
  SetLastError(0);
  EXPECT_EQ(LoadStringW(module.get(), id, text, 16), 0);
  return GetLastError();
}

std::wstring LoadStringLine(const wchar_t* name, DWORD code) {
  return std::wstring(L"LoadString ") + name + L" - " + pstest::SystemText(code);
}

class LanguageLibrary : public testing::Test {
 protected:
  void SetUp() override {
    PSTEST_SKIP_UNLESS_OWN_BUILD();
    pstest::DeleteProductKey();
    State() = ProcessState();
    State().instance = GetModuleHandleW(nullptr);
    dir_ = pstest::FreshDir(L"texts");
    State().programFolder = dir_;
    // LogLastError finds the log through DataDir: one log for every line.
    pstest::SetDataDir(dir_);
    log_ = dir_ + L"\\ps.upgrd.log";
  }

  void Stage(const std::wstring& built, const std::wstring& name) {
    pstest::CopyInto(pstest::BinPath(built), dir_, name);
  }
  std::wstring In(const std::wstring& name) const { return dir_ + L"\\" + name; }
  std::string Log() const { return pstest::NormalizedLog(log_); }
  static std::wstring Slot(int slot) { return State().helperTexts[slot]; }


  std::wstring dir_;
  std::wstring log_;
};

TEST_F(LanguageLibrary, SiteIdNamesTheLibraryWithAtLeastThreeDigits) {
  struct Case {
    DWORD site;
    const wchar_t* name;
  };
  for (const Case& c : {Case{77, L"mres077.dll"}, Case{0, L"mres000.dll"}, Case{5, L"mres005.dll"},
                        Case{1234, L"mres1234.dll"}, Case{2147483647, L"mres2147483647.dll"}}) {
    SCOPED_TRACE(c.site);
    pstest::SetSiteId(c.site);
    // Whether the file exists is not looked at.
    EXPECT_EQ(GetLanguageLibraryPath(log_), In(c.name));
  }
  EXPECT_FALSE(pstest::Exists(log_));
}

TEST_F(LanguageLibrary, SiteIdValueTypeIsNotLookedAt) {
  UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2", 0, KEY_SET_VALUE, key.put()),
            ERROR_SUCCESS);
  const DWORD site = 77;
  ASSERT_EQ(RegSetValueExW(key.get(), L"DefaultSiteId", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&site),
                           sizeof site),
            ERROR_SUCCESS);
  EXPECT_EQ(GetLanguageLibraryPath(log_), In(L"mres077.dll"));
}

TEST_F(LanguageLibrary, UnreadableSiteIdIsLoggedAndTheFolderIsSearched) {
  Stage(L"mres000.dll", L"mres003.dll");
  // The key exists (DataDir) but has no DefaultSiteId.
  EXPECT_EQ(GetLanguageLibraryPath(log_), In(L"mres003.dll"));
  EXPECT_EQ(Log(), pstest::ExpectedLog({kRegistryLine}));

  // A value too large for the four bytes cannot be read either.
  UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2", 0, KEY_SET_VALUE, key.put()),
            ERROR_SUCCESS);
  const wchar_t text[] = L"77";
  ASSERT_EQ(RegSetValueExW(key.get(), L"DefaultSiteId", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           sizeof text),
            ERROR_SUCCESS);
  EXPECT_EQ(GetLanguageLibraryPath(log_), In(L"mres003.dll"));
  EXPECT_EQ(Log(), pstest::ExpectedLog({kRegistryLine, kRegistryLine}));
}

TEST_F(LanguageLibrary, MissingProductKeyIsLoggedAndTheFolderIsSearched) {
  Stage(L"mres000.dll", L"mres003.dll");
  pstest::DeleteProductKey();
  EXPECT_EQ(GetLanguageLibraryPath(log_), In(L"mres003.dll"));
  EXPECT_EQ(Log(), pstest::ExpectedLog({kRegistryLine}));
}

TEST_F(LanguageLibrary, NegativeSiteIdMeansNoSite) {
  Stage(L"mres000.dll", L"mres003.dll");
  pstest::SetSiteId(static_cast<DWORD>(-5));
  EXPECT_EQ(GetLanguageLibraryPath(log_), In(L"mres003.dll"));
  EXPECT_FALSE(pstest::Exists(log_));
}

TEST_F(LanguageLibrary, SearchTakesTheFirstNameTheDirectoryReturns) {
  Stage(L"mres000.dll", L"mres077.dll");
  Stage(L"mres000.dll", L"mres003.dll");
  pstest::SetSiteId(static_cast<DWORD>(-1));
  WIN32_FIND_DATAW data{};
  UniqueFind find(FindFirstFileW(In(L"mres*.dll").c_str(), &data));
  ASSERT_TRUE(find);
  EXPECT_EQ(GetLanguageLibraryPath(log_), In(data.cFileName));
}

TEST_F(LanguageLibrary, WithNothingQualifyingThePatternIsTheLibrary) {
  pstest::SetSiteId(static_cast<DWORD>(-1));
  struct Case {
    const wchar_t* name;
    DWORD attributes;  // 0: a folder
  };
  for (const Case& c : {Case{L"", FILE_ATTRIBUTE_NORMAL}, Case{L"mres003.dll", FILE_ATTRIBUTE_HIDDEN},
                        Case{L"mres003.dll", FILE_ATTRIBUTE_SYSTEM}, Case{L"mres005.dll", 0},
                        Case{L"mres003.txt", FILE_ATTRIBUTE_NORMAL}, Case{L"res003.dll", FILE_ATTRIBUTE_NORMAL}}) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.name).c_str() << " " << c.attributes);
    SetUp();
    pstest::SetSiteId(static_cast<DWORD>(-1));
    if (*c.name && c.attributes == 0) {
      ASSERT_TRUE(CreateDirectoryW(In(c.name).c_str(), nullptr));
    } else if (*c.name) {
      Stage(L"mres000.dll", c.name);
      ASSERT_TRUE(SetFileAttributesW(In(c.name).c_str(), c.attributes));
    }
    EXPECT_EQ(GetLanguageLibraryPath(log_), In(L"mres*.dll"));
    wcscpy(State().helperTexts[kSlotAppName], L"before");
    EXPECT_FALSE(LoadHelperTexts(log_));
    EXPECT_EQ(Slot(kSlotAppName), L"before");
    // The error is the loader's own for such a name.
    SetLastError(0);
    EXPECT_FALSE(LoadLibraryW(In(L"mres*.dll").c_str()));
    const DWORD code = GetLastError();
    EXPECT_EQ(Log(), pstest::ExpectedLog({L"Error Loading ::LoadLibrary(" + In(L"mres*.dll") + L") - " +
                                          pstest::SystemText(code)}));
  }
}

TEST_F(LanguageLibrary, FolderNamedLikeTheSiteLibraryFailsToLoad) {
  pstest::SetSiteId(4);
  ASSERT_TRUE(CreateDirectoryW(In(L"mres004.dll").c_str(), nullptr));
  Stage(L"mres000.dll", L"mres003.dll");
  EXPECT_FALSE(LoadHelperTexts(log_));
  EXPECT_EQ(Log(), pstest::ExpectedLog({L"Error Loading ::LoadLibrary(" + In(L"mres004.dll") + L") - " +
                                        pstest::SystemText(ERROR_ACCESS_DENIED)}));
}

TEST_F(LanguageLibrary, MissingSiteLibraryFailsWithoutSearching) {
  Stage(L"mres000.dll", L"mres003.dll");
  pstest::SetSiteId(77);
  EXPECT_EQ(GetLanguageLibraryPath(log_), In(L"mres077.dll"));
  wcscpy(State().helperTexts[kSlotProgress], L"before");
  EXPECT_FALSE(LoadHelperTexts(log_));
  EXPECT_EQ(Slot(kSlotProgress), L"before");
  EXPECT_EQ(Slot(kSlotCaption), L"");
  EXPECT_EQ(Log(), pstest::ExpectedLog({L"Error Loading ::LoadLibrary(" + In(L"mres077.dll") + L") - " +
                                        pstest::SystemText(ERROR_MOD_NOT_FOUND)}));
}

TEST_F(LanguageLibrary, EnglishLibraryFillsEverySlotAndLogsNothing) {
  Stage(L"mres000.dll", L"mres000.dll");
  pstest::SetSiteId(0);
  ASSERT_TRUE(LoadHelperTexts(log_));
  for (int slot = 0; slot < kHelperTextSlots; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_FALSE(Slot(slot).empty());
  }
  EXPECT_EQ(Slot(kSlotAppName), L"Parcel Studio");
  EXPECT_EQ(Slot(kSlotYes), L"Yes");
  EXPECT_EQ(Slot(kSlotNo), L"No");
  EXPECT_EQ(Slot(kSlotOk), L"OK");
  EXPECT_EQ(Slot(kSlotRuntimeFail), kEnglish);
  EXPECT_EQ(Slot(kSlotCaption), L"Parcel Studio: Helper.exe");
  EXPECT_FALSE(pstest::Exists(log_));
  // The library is released again.
  EXPECT_TRUE(DeleteFileW(In(L"mres000.dll").c_str())) << GetLastError();
}

TEST_F(LanguageLibrary, MissingAndEmptyStringsAreLoggedAndLeaveTheirSlots) {
  struct Case {
    DWORD site;
    const wchar_t* name;
    const std::wstring* failureText;
  };
  for (const Case& c : {Case{77, L"mres077.dll", &kGerman}, Case{3, L"mres003.dll", &kEnglish},
                        Case{210, L"mres210.dll", &kCanadianFrench}, Case{201, L"mres201.dll", &kChinese}}) {
    SCOPED_TRACE(c.site);
    SetUp();
    Stage(L"langtest_partial.dll", c.name);
    pstest::SetSiteId(c.site);
    wcscpy(State().helperTexts[kSlotWaiting], L"kept");
    // A stale error must not reach the log lines.
    SetLastError(ERROR_INVALID_DATA);
    ASSERT_TRUE(LoadHelperTexts(log_));
    EXPECT_EQ(Slot(kSlotProgress), L"Partial progress");
    EXPECT_EQ(Slot(kSlotWaiting), L"kept");  // missing: the slot keeps what it had
    EXPECT_EQ(Slot(kSlotCopying), L"");      // empty: counts as missing
    EXPECT_EQ(Slot(kSlotAppName), L"Partial app name");
    EXPECT_EQ(Slot(kSlotRuntimeFail), *c.failureText);
    EXPECT_EQ(Slot(kSlotCaption), L"Partial caption");
    const std::wstring path = In(c.name);
    EXPECT_EQ(Log(), pstest::ExpectedLog({LoadStringLine(L"IDS_HELPER_WAITINGT", LoadStringError(path, 9914)),
                                          LoadStringLine(L"IDS_HELPER_COPYING", LoadStringError(path, 9915)),
                                          LoadStringLine(L"IDS_INSTALLVC2008REDIST_FAIL",
                                                         LoadStringError(path, 628))}));
  }
}

TEST_F(LanguageLibrary, MissingCaptionGetsTheBuiltInOne) {
  Stage(L"langtest_nocaption.dll", L"mres003.dll");
  pstest::SetSiteId(3);
  ASSERT_TRUE(LoadHelperTexts(log_));
  EXPECT_EQ(Slot(kSlotRuntimeFail), kEnglish);
  EXPECT_EQ(Slot(kSlotCaption), L"Parcel Studio: Helper.exe");
  EXPECT_EQ(Slot(kSlotNoRestart), L"Nocaption no restart");
  const std::wstring path = In(L"mres003.dll");
  EXPECT_EQ(Log(), pstest::ExpectedLog(
                       {LoadStringLine(L"IDS_INSTALLVC2008REDIST_FAIL", LoadStringError(path, 628)),
                        LoadStringLine(L"IDS_PSHELPER", LoadStringError(path, 629))}));
}

TEST_F(LanguageLibrary, LibraryWithoutOurStringsLogsEverySlotInOrder) {
  Stage(L"langtest_none.dll", L"mres000.dll");
  pstest::SetSiteId(0);
  ASSERT_TRUE(LoadHelperTexts(log_));
  std::vector<std::wstring> expected;
  for (int slot = 0; slot < kHelperTextSlots; ++slot) {
    expected.push_back(LoadStringLine(kHelperTextSources[slot].name,
                                      LoadStringError(In(L"mres000.dll"), kHelperTextSources[slot].stringId)));
    if (slot < kSlotRuntimeFail) {
      EXPECT_EQ(Slot(slot), L"") << slot;
    }
  }
  EXPECT_EQ(Slot(kSlotRuntimeFail), kEnglish);
  EXPECT_EQ(Slot(kSlotCaption), L"Parcel Studio: Helper.exe");
  EXPECT_EQ(Log(), pstest::ExpectedLog(expected));
}

TEST_F(LanguageLibrary, LongStringsAreCutAt1023Characters) {
  Stage(L"langtest_long.dll", L"mres000.dll");
  pstest::SetSiteId(0);
  ASSERT_TRUE(LoadHelperTexts(log_));
  EXPECT_EQ(Slot(0), std::wstring(1022, L'a'));
  EXPECT_EQ(Slot(1), std::wstring(1023, L'b'));
  EXPECT_EQ(Slot(2), std::wstring(1023, L'c'));
  EXPECT_EQ(Slot(3), std::wstring(1023, L'd'));
}

// Found by the search (no site id), as any "mres*.dll" a user could drop beside Helper
// would be: its texts are read, its DllMain never runs.
TEST_F(LanguageLibrary, ALibraryWithCodeIsReadAsDataAndItsCodeNeverRuns) {
  Stage(L"langtest_code.dll", L"mres000.dll");
  ASSERT_TRUE(LoadHelperTexts(log_));
  EXPECT_FALSE(pstest::Exists(In(L"mres000.dll.ran"))) << "the library's DllMain ran";
  EXPECT_EQ(Slot(kSlotAppName), L"Parcel Studio");
  EXPECT_EQ(Slot(kSlotCopying), L"Copying the new files...");
  EXPECT_EQ(Slot(kSlotCaption), L"Parcel Studio: Helper.exe");
  // Only the failed read of the missing site id; no string failed.
  EXPECT_EQ(Log(), pstest::ExpectedLog({kRegistryLine}));
}

// A loader that answers as the system behind it would: one that does not know the
// image-resource flag refuses the pair of flags as invalid, as Windows XP does (Wine
// accepts the flag whatever Windows version it reports, so XP's answer is played here).
struct LoaderCall {
  std::wstring path;
  DWORD flags;
};
std::vector<LoaderCall> g_loaderCalls;
DWORD g_loaderError = 0;     // the error of a refused call; 0 lets the call through
bool g_knowsImageResource = true;

HMODULE WINAPI RecordingLoader(LPCWSTR path, HANDLE, DWORD flags) {
  g_loaderCalls.push_back({path, flags});
  if (!g_knowsImageResource && (flags & LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (g_loaderError != 0) {
    SetLastError(g_loaderError);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10002));
}

TEST(LoadLanguageLibrary, AsDataAndImageResourceElseAsDataAloneWhereThatPairIsRefused) {
  constexpr DWORD kData = LOAD_LIBRARY_AS_DATAFILE;
  constexpr DWORD kDataAndImage = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
  struct Case {
    const char* what;
    bool knowsImageResource;
    DWORD error;
    std::vector<DWORD> flags;  // of each call, in order
    bool loaded;
    DWORD lastError;  // when not loaded
  };
  const Case cases[] = {
      {"Vista and later", true, 0, {kDataAndImage}, true, 0},
      {"XP", false, 0, {kDataAndImage, kData}, true, 0},
      // Reported as the module loader reports a missing library.
      {"missing file, Vista and later", true, ERROR_FILE_NOT_FOUND, {kDataAndImage}, false, ERROR_MOD_NOT_FOUND},
      {"missing file, XP", false, ERROR_FILE_NOT_FOUND, {kDataAndImage, kData}, false, ERROR_MOD_NOT_FOUND},
      {"missing folder", true, ERROR_PATH_NOT_FOUND, {kDataAndImage}, false, ERROR_MOD_NOT_FOUND},
      // Refused as invalid for another reason: the data-file flag alone once, then its answer.
      {"invalid either way", true, ERROR_INVALID_PARAMETER, {kDataAndImage, kData}, false, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_loaderCalls.clear();
    g_knowsImageResource = c.knowsImageResource;
    g_loaderError = c.error;
    SetLastError(0);
    const HMODULE library = LoadLanguageLibrary(L"C:\\Parcel\\mres000.dll", RecordingLoader);
    EXPECT_EQ(library != nullptr, c.loaded);
    if (!c.loaded) {
      EXPECT_EQ(GetLastError(), c.lastError);
    }
    ASSERT_EQ(g_loaderCalls.size(), c.flags.size());
    for (size_t i = 0; i < c.flags.size(); ++i) {
      EXPECT_EQ(g_loaderCalls[i].flags, c.flags[i]) << "call " << i;
      EXPECT_EQ(g_loaderCalls[i].path, L"C:\\Parcel\\mres000.dll");
    }
  }
}

// Helper.exe itself: the texts are loaded before anything else can stop the run.
class HelperTexts : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    helper_ = pstest::StageHelper(L"texts-run");
  }
  pstest::StagedHelper helper_;
};

const std::wstring kStarted = L"Helper.exe started ===============================================================";

TEST_F(HelperTexts, MissingLibraryEndsTheRunWithMinusOne) {
  pstest::SetSiteId(77);
  const pstest::ProcessResult r = pstest::RunProcess(helper_.exe);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0xFFFFFFFFu);
  EXPECT_EQ(pstest::NormalizedLog(helper_.log),
            pstest::ExpectedLog({kStarted,
                                 L"Error Loading ::LoadLibrary(" + helper_.folder + L"\\mres077.dll) - " +
                                     pstest::SystemText(ERROR_MOD_NOT_FOUND),
                                 L"Unable to load default registry",
                                 L"Helper.exe exited ==============================================================="}));
}

TEST_F(HelperTexts, MissingStringsAreLoggedAndTheRunGoesOn) {
  pstest::CopyInto(pstest::BinPath(L"langtest_partial.dll"), helper_.folder, L"mres077.dll");
  pstest::SetSiteId(77);
  const pstest::ProcessResult r = pstest::RunProcess(helper_.exe);
  ASSERT_TRUE(r.started);
  const std::string log = pstest::NormalizedLog(helper_.log);
  const std::wstring path = helper_.folder + L"\\mres077.dll";
  const std::string expected = pstest::ExpectedLog(
      {kStarted, LoadStringLine(L"IDS_HELPER_WAITINGT", LoadStringError(path, 9914)),
       LoadStringLine(L"IDS_HELPER_COPYING", LoadStringError(path, 9915)),
       LoadStringLine(L"IDS_INSTALLVC2008REDIST_FAIL", LoadStringError(path, 628))});
  EXPECT_EQ(log.substr(0, expected.size()), expected);
  EXPECT_EQ(log.find("Unable to load default registry"), std::string::npos) << log;
}

TEST_F(HelperTexts, WithoutSiteIdTheOnlyLibraryIsFound) {
  // Product key absent: the failed read is logged and the English library is found.
  const pstest::ProcessResult r = pstest::RunProcess(helper_.exe);
  ASSERT_TRUE(r.started);
  const std::string log = pstest::NormalizedLog(helper_.log);
  const std::string expected = pstest::ExpectedLog({kStarted, kRegistryLine});
  EXPECT_EQ(log.substr(0, expected.size()), expected);
  EXPECT_EQ(log.find("Unable to load default registry"), std::string::npos) << log;
}

TEST_F(HelperTexts, ALibraryWithCodeIsReadButNotRun) {
  // The only "mres*.dll", found by the search: the product key is absent.
  pstest::CopyInto(pstest::BinPath(L"langtest_code.dll"), helper_.folder, L"mres000.dll");
  const pstest::ProcessResult r = pstest::RunProcess(helper_.exe);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(pstest::Exists(helper_.folder + L"\\mres000.dll.ran")) << "the library's DllMain ran in Helper";
  const std::string log = pstest::NormalizedLog(helper_.log);
  const std::string expected = pstest::ExpectedLog({kStarted, kRegistryLine});
  EXPECT_EQ(log.substr(0, expected.size()), expected);
  EXPECT_EQ(log.find("LoadString"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error Loading"), std::string::npos) << log;
}

}  // namespace
