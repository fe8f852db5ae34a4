#include "helper/support/texts.h"

#include <cstdint>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "helper/base/find_files.h"
#include "helper/base/process_state.h"
#include "helper/base/registry_names.h"
#include "helper/support/log.h"

const HelperTextSource kHelperTextSources[kHelperTextSlots] = {
    {9913, L"IDS_HELPER_PROGRESS"},
    {9914, L"IDS_HELPER_WAITINGT"},
    {9915, L"IDS_HELPER_COPYING"},
    {9916, L"IDS_HELPER_RESTART_Q"},
    {135, L"IDS_APP_NAME"},
    {10334, L"IDS_YES"},
    {10335, L"IDS_NO"},
    {9917, L"IDS_HELPER_RESTART"},
    {10332, L"IDS_OK"},
    {9918, L"IDS_HELPER_NO_RESTART"},
    {628, L"IDS_INSTALLVC2008REDIST_FAIL"},
    {629, L"IDS_PSHELPER"},
};

namespace {

struct FailureText {
  const wchar_t* endings[3];  // up to three, the rest null
  const wchar_t* text;
};

// Searched in this order; the first row with an ending the path contains wins.
const FailureText kFailureTexts[] = {
    {{L"016.dll", L"077.dll", L"193.dll"},
     L"Die Aktualisierung des Parcel Studios schlug fehl, da das Microsoft Visual C++ 2008 "
     L"Redistributable Setup fehl schlug. Bitte loggen Sie sich mit einem Nutzer ein, der "
     L"Admin-Rechte besitzt."},
    {{L"071.dll", L"023.dll", nullptr},
     L"La mise \u00E0 jour de Parcel Studio a \u00E9chou\u00E9 car un probl\u00E8me s'est "
     L"produit lors de l'installation de Microsoft Visual C++ 2008 Redistributable. Ouvrez une "
     L"session avec un utilisateur poss\u00E9dant des droits Administrateur."},
    {{L"210.dll", nullptr, nullptr},
     L"La mise \u00E0 niveau de Parcel Studio a \u00E9chou\u00E9e en raison d\u2019un "
     L"probl\u00E8me avec l\u2019installation de Microsoft Visual C++ 2008 Redistributable. "
     L"Veuillez ouvrir une session avec les droits d\u2019administrateur."},
    {{L"101.dll", nullptr, nullptr},
     L"Impossibile aggiornare Parcel Studio perch\u00E9 si \u00E8 verificato un errore con "
     L"l'installazione di Microsoft Visual C++ 2008 Redistributable. Effettuare l'accesso con "
     L"diritti di Amministratore."},
    {{L"123.dll", L"146.dll", nullptr},
     L"De Parcel Studio-upgrade kon niet worden voltooid, omdat de installatie van het "
     L"herdistribueerbare pakket voor Microsoft Visual C++ 2008 is mislukt. Log in als een "
     L"gebruiker met administratierechten."},
    {{L"186.dll", nullptr, nullptr},
     L"No se pudo instalar la nueva versi\u00F3n de Parcel Studio debido a un error en "
     L"Microsoft Visual C++ 2008 Redistributable Setup. Por favor, inicia una sesi\u00F3n con "
     L"privilegios de Administrador."},
    {{L"201.dll", nullptr, nullptr},
     L"Microsoft Visual C++ 2008 Redistributable Setup \u5B89\u88DD\u5931\u6557\uFF0C\u56E0"
     L"\u6B64\u300C\u5305\u88F9\u53F0\u300D\u7248\u672C\u5347\u7D1A\u7121\u6CD5\u5B8C\u6210"
     L"\uFF0C\u8ACB\u7528\u6709 Admin \u6B0A\u9650\u7684\u7528\u6236\u767B\u5165\u3002"},
};

constexpr wchar_t kEnglishFailureText[] =
    L"Parcel Studio upgrade failed to complete because Microsoft Visual C++ 2008 "
    L"Redistributable Setup failed.  Please log in with a user with Admin privileges.";

constexpr wchar_t kRegistryFailure[] = L"Unable to open registry Root: %ls and Key: %ls";

// DefaultSiteId as a signed number, -1 when it cannot be read. The value's type is not
// looked at: its first four bytes are the number.
int ReadSiteId(const std::wstring& logPath) {
  int32_t site = -1;
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) {
    WriteLog(logPath, Format(kRegistryFailure, kProductKey, kProductKey));
    return site;
  }
  DWORD size = sizeof(site);
  if (RegQueryValueExW(key.get(), L"DefaultSiteId", nullptr, nullptr, reinterpret_cast<BYTE*>(&site),
                       &size) != ERROR_SUCCESS) {
    WriteLog(logPath, Format(kRegistryFailure, kProductKey, kProductKey));
    // A refused read may still have touched the buffer.
    site = -1;
  }
  return site;
}

}  // namespace

const wchar_t* GetDefaultFailureText(std::wstring_view libraryPath) {
  for (const FailureText& row : kFailureTexts) {
    for (const wchar_t* ending : row.endings) {
      if (ending && libraryPath.find(ending) != std::wstring_view::npos) return row.text;
    }
  }
  return kEnglishFailureText;
}

std::wstring GetLanguageLibraryPath(const std::wstring& logPath) {
  // Only the registry and the program folder name the library. The copy list is not
  // searched for one: the texts are loaded before the command list is read.
  const std::wstring& folder = State().programFolder;
  const int site = ReadSiteId(logPath);
  // The path is not cut to a fixed buffer: a cut name could pick another library (the
  // loader adds ".dll" to a name cut before its extension). An over-long path simply
  // fails to load.
  if (site >= 0) return Format(L"%ls\\mres%03d.dll", folder.c_str(), site);

  const std::wstring pattern = Format(L"%ls\\%ls", folder.c_str(), L"mres*.dll");
  std::vector<std::wstring> names;
  if (FindFiles(pattern, names, true) && !names.empty()) {
    return Format(L"%ls\\%ls", folder.c_str(), names.front().c_str());
  }
  // Nothing qualifies: the pattern is what gets loaded, and that fails.
  return pattern;
}

HMODULE LoadLanguageLibrary(const wchar_t* path, LibraryLoader loader) {
  // Mapped as data, never as code: whichever "mres*.dll" the search found first would
  // otherwise have its DllMain run inside Helper. The image-resource flag keeps the
  // mapping fit for the resource functions on the systems that know it.
  HMODULE library = loader(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!library && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Windows XP does not know LOAD_LIBRARY_AS_IMAGE_RESOURCE and refuses the pair.
    library = loader(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  // A library that is not there is reported as the module loader reports it, whichever
  // way it was looked for.
  if (!library && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
  }
  return library;
}

bool LoadHelperTexts(const std::wstring& logPath) {
  const std::wstring libraryPath = GetLanguageLibraryPath(logPath);
  UniqueModule library(LoadLanguageLibrary(libraryPath.c_str()));
  if (!library) {
    LogLastError(Format(L"Error Loading ::LoadLibrary(%ls)", libraryPath.c_str()).c_str());
    return false;
  }
  for (int slot = 0; slot < kHelperTextSlots; ++slot) {
    const HelperTextSource& source = kHelperTextSources[slot];
    wchar_t text[kHelperTextUnits] = {};
    // A string missing beside others in its block, or an empty one, leaves the last
    // error alone: clear it so that the log names this failure and not an older one.
    SetLastError(0);
    const int length = LoadStringW(library.get(), source.stringId, text, kHelperTextUnits);
    if (length > 0) {
      FormatInto(State().helperTexts[slot], kHelperTextUnits, L"%ls", text);
      continue;
    }
    const DWORD code = GetLastError();
    if (slot == kSlotRuntimeFail) {
      FormatInto(State().helperTexts[slot], kHelperTextUnits, L"%ls", GetDefaultFailureText(libraryPath));
    } else if (slot == kSlotCaption) {
      FormatInto(State().helperTexts[slot], kHelperTextUnits, L"%ls", kDefaultCaption);
    }
    SetLastError(code);
    LogLastError(Format(L"LoadString %ls", source.name).c_str());
  }
  return true;
}
