// Whole hostile command lists through the real Helper.exe: copy commands whose paths take
// every awkward form (".." and relative forms, "\\?\" and "\\.\" prefixes, UNC, device
// names, trailing dots, streams, wildcards, a running program, limits of 255 and 256
// units), generated texts, raw values without a terminator or of another type, values
// too long to read, gaps, and debris in the backup folder. Each run must end by itself
// with exit code 0, write nothing but its log, its backup folder (removed again as
// specified) and the destinations its readable, parsable copy commands name, with a
// content that one of their sources held, and delete exactly the values it can read.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "common/text_format.h"
#include "tests/reliability/command_model.h"
#include "tests/reliability/hostile_text.h"
#include "tests/reliability/update_rig.h"

namespace {

using namespace reltest;

const std::wstring kRoot = L"C:\\pstest\\hostile";
const std::wstring kCwd = kRoot + L"\\cwd\\deep";
constexpr DWORD kRunLimitMs = 120000;

// Texts that could reach past the test's prefix or start a program are left out: a drive
// other than C: (Z: is the host's root under Wine), and run commands outside the folder
// that never holds a program.
bool SafeForAWholeRun(const std::wstring& text) {
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != L':') continue;
    const wchar_t d = text[i - 1];
    if (((d >= L'a' && d <= L'z') || (d >= L'A' && d <= L'Z')) && d != L'c' && d != L'C') return false;
  }
  const ModelCommand command = ModelParse(text);
  if (command.code == 5 && !command.first.empty() &&
      command.first.rfind(kRoot + L"\\norun\\", 0) != 0 && command.first.find(L'\\') != std::wstring::npos) {
    return false;
  }
  // A run of a bare name would search nothing (no search path), but a relative name is
  // taken from the current folder, where copies may have put a file.
  if (command.code == 5 && command.first.find(L'\\') == std::wstring::npos && !command.first.empty() &&
      Upper(command.first) != L"NUL" && Upper(command.first) != L"CON") {
    return false;
  }
  return true;
}

std::wstring FullPath(const std::wstring& path) {
  if (path.empty()) return path;
  wchar_t buffer[4096];
  const DWORD n = GetFullPathNameW(path.c_str(), 4096, buffer, nullptr);
  if (n == 0 || n >= 4096) return std::wstring();
  std::wstring full(buffer, n);
  for (const wchar_t* prefix : {L"\\\\?\\", L"\\\\.\\"}) {
    if (full.rfind(prefix, 0) == 0 && full.size() > 6 && full[5] == L':') full = full.substr(4);
  }
  return Upper(full);
}

// The names a listed destination may end up under: its full path, and the same without
// trailing dots and blanks (which the file system drops from a plain path).
std::vector<std::wstring> Resolutions(const std::wstring& path) {
  std::vector<std::wstring> names;
  const std::wstring full = FullPath(path);
  if (full.empty()) return names;
  names.push_back(full);
  std::wstring trimmed = full;
  while (!trimmed.empty() && (trimmed.back() == L'.' || trimmed.back() == L' ')) trimmed.pop_back();
  if (trimmed != full) names.push_back(trimmed);
  return names;
}

class HostileLists : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    pstest::SetSiteId(0);
    CreateDirectoryW(L"C:\\pstest", nullptr);
    pstest::RemoveTree(kRoot);
    CreateDirectoryW(kRoot.c_str(), nullptr);
    helper_ = StageRigHelper(kRoot, /*testBuild=*/false);
    CheckSerialPorts();
  }

  // Wine maps COM1 (and LPT1 where the host has one) to the host's device: a list must
  // not write there, so the serial and printer names are left out where they lead on.
  void CheckSerialPorts() {
    wchar_t target[1024];
    serialWritable_ = QueryDosDeviceW(L"COM1", target, 1024) != 0 || QueryDosDeviceW(L"LPT1", target, 1024) != 0;
    if (serialWritable_) std::printf("[reliability] COM1 or LPT1 leads to a host device: left out of the lists\n");
  }

  // The sandbox as each list finds it: sources, destinations with old content (one
  // read-only, one hidden), an empty current folder, and, at times, backup debris.
  void Lay(Rng& rng) {
    for (const wchar_t* sub : {L"\\src", L"\\dst", L"\\cwd", L"\\norun"}) pstest::RemoveTree(kRoot + sub);
    pstest::RemoveTree(helper_.folder + L"\\PsBckp17");
    DeleteFileW(helper_.log.c_str());
    for (const wchar_t* sub : {L"\\src", L"\\src\\sub", L"\\dst", L"\\dst\\sub", L"\\cwd", L"\\cwd\\deep"}) {
      CreateDirectoryW((kRoot + sub).c_str(), nullptr);
    }
    int n = 0;
    for (const std::wstring& name : {std::wstring(L"src\\a.dll"), std::wstring(L"src\\b.dat"),
                                     std::wstring(L"src\\sub\\a.dll"), std::wstring(L"src\\ro.dll"),
                                     std::wstring(L"src\\e\x00E9t\x00E9.dll"), LongSource()}) {
      pstest::WriteBytes(kRoot + L"\\" + name, "PSDATA source " + std::to_string(n++) + std::string(rng.Below(3000), 's'));
    }
    pstest::WriteBytes(kRoot + L"\\src\\empty.dat", "");
    SetFileAttributesW((kRoot + L"\\src\\ro.dll").c_str(), FILE_ATTRIBUTE_READONLY);
    for (const wchar_t* name : {L"dst\\a.dll", L"dst\\x.dat", L"dst\\ro.dll", L"dst\\hidden.dll", L"dst\\sub\\a.dll"}) {
      pstest::WriteBytes(kRoot + L"\\" + name, "PSDATA old " + std::to_string(n++));
    }
    SetFileAttributesW((kRoot + L"\\dst\\ro.dll").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((kRoot + L"\\dst\\hidden.dll").c_str(), FILE_ATTRIBUTE_HIDDEN);
    keptDebris_ = false;
    if (rng.Chance(30)) {
      const std::wstring backup = helper_.folder + L"\\PsBckp17";
      CreateDirectoryW(backup.c_str(), nullptr);
      pstest::WriteBytes(backup + L"\\left.dll", "debris");
      pstest::WriteBytes(backup + L"\\ro-left.dll", "debris");
      SetFileAttributesW((backup + L"\\ro-left.dll").c_str(), FILE_ATTRIBUTE_READONLY);
      // Hidden files are cleared like the others; a folder inside is not, and keeps the
      // backup folder.
      if (rng.Chance(20)) {
        pstest::WriteBytes(backup + L"\\hidden-left.dll", "debris");
        SetFileAttributesW((backup + L"\\hidden-left.dll").c_str(), FILE_ATTRIBUTE_HIDDEN);
      }
      if (rng.Chance(20)) {
        CreateDirectoryW((backup + L"\\sub").c_str(), nullptr);
        keptDebris_ = true;
      }
    }
  }

  // A source whose full path is exactly 255 units, the longest argument there is.
  static std::wstring LongSource() {
    const std::wstring folder = L"src\\";
    const size_t prefix = kRoot.size() + 1 + folder.size();
    return folder + std::wstring(255 - prefix - 4, L'L') + L".dll";
  }

  std::wstring SourceForm(Rng& rng) {
    const std::wstring r = kRoot;
    const std::vector<std::wstring> forms = {
        r + L"\\src\\a.dll", r + L"\\src\\b.dat", r + L"\\src\\sub\\a.dll", r + L"\\src\\ro.dll",
        r + L"\\src\\empty.dat", r + L"\\src\\e\x00E9t\x00E9.dll", r + L"\\" + LongSource(),
        r + L"\\" + LongSource() + L"x",  // 256 units: the whole text is unparsable
        L"\\\\?\\" + r + L"\\src\\b.dat", L"\\\\.\\" + r + L"\\src\\a.dll", r + L"\\src\\sub\\..\\b.dat",
        L"..\\..\\src\\a.dll", L"C:..\\..\\src\\b.dat", L"\\pstest\\hostile\\src\\a.dll",
        L"C:/pstest/hostile/src/b.dat", r + L"\\src\\missing.dll", r + L"\\src", L"NUL", L"CON", L"",
        L"\\\\localhost\\share\\a.dll", r + L"\\src\\a.dll.", r + L"\\src\\*.dll", L"a.dll"};
    return rng.Pick(forms);
  }

  std::wstring DestinationForm(Rng& rng) {
    const std::wstring d = kRoot + L"\\dst";
    std::vector<std::wstring> forms = {
        d + L"\\a.dll", d + L"\\x.dat", d + L"\\new.dll", d + L"\\sub\\a.dll", d + L"\\sub\\..\\up.dll",
        d + L"\\missing\\x.dat", L"\\\\?\\" + d + L"\\q.dll", L"\\\\.\\" + d + L"\\r.dll",
        L"\\\\?\\" + d + L"\\sub\\..\\lit.dll", L"\\\\localhost\\share\\x.dll", L"\\\\?\\UNC\\localhost\\share\\x.dll",
        L"NUL", L"CON", L"AUX", L"PRN", d + L"\\nul.txt", d + L"\\con.dll", d + L"\\trail.", d + L"\\trail ",
        d + L"\\*.dll", d + L"\\q?.dll", L"", L"C:cwd-rel.dll", L"\\pstest\\hostile\\dst\\root-rel.dll",
        L"..\\..\\dst\\rel.dll", L"..\\..\\..\\..\\..\\..\\top-level.dll", L"C:/pstest/hostile/dst/fwd.dll",
        d + L"\\ro.dll", d + L"\\hidden.dll", d + L"\\ads.dll:stream", helper_.exe, d + L"\\sub",
        d + L"\\" + std::wstring(255 - d.size() - 5, L'D') + L".dll", d + L"\\lone\xD800.dll",
        d + L"\\wide\x4E2D.dll", kRoot + L"\\src\\b.dat"};
    if (!serialWritable_) {
      forms.push_back(L"COM1");
      forms.push_back(d + L"\\com1.dll");
      forms.push_back(L"LPT1");
    }
    return rng.Pick(forms);
  }

  // One value of a list: mostly copies of awkward paths, some other commands, some
  // generated texts, now and then raw data of another shape.
  std::optional<ModelValue> Value(Rng& rng, HostileText& generator) {
    if (rng.Chance(4)) return std::nullopt;  // a gap
    std::wstring text;
    const uint32_t roll = rng.Below(100);
    if (roll < 55) {
      text = L"copy \"" + SourceForm(rng) + L"\" \"" + DestinationForm(rng) + L"\"";
    } else if (roll < 62) {
      text = L"wait \"PsHostileNoSuchApp" + std::to_wstring(rng.Below(1000)) + L"\"";
    } else if (roll < 67) {
      static const std::vector<std::wstring> kRuns = {kRoot + L"\\norun\\followup.exe", L"NUL", L"", L"CON"};
      text = L"run \"" + rng.Pick(kRuns) + L"\"";
    } else if (roll < 72) {
      text = rng.Chance(50) ? L"delete \"" + DestinationForm(rng) + L"\""
                            : L"rename \"" + SourceForm(rng) + L"\" \"" + DestinationForm(rng) + L"\"";
    } else {
      do {
        text = generator.Text();
      } while (!SafeForAWholeRun(text));
    }
    ModelValue value;
    value.bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    const uint32_t shape = rng.Below(100);
    if (shape < 80) value.bytes.append(2, '\0');
    if (shape >= 90) value.type = rng.Pick(std::vector<DWORD>{REG_EXPAND_SZ, REG_BINARY, REG_MULTI_SZ, REG_NONE});
    if (shape == 85) value.bytes.resize(1600, 'z');  // too long to read: the list ends
    return value;
  }

  static Tree Snapshot() {
    Tree tree;
    AddTree(tree, L"C:", true, Upper(kRoot) + L"\\");
    return tree;
  }

  pstest::StagedHelper helper_;
  bool serialWritable_ = false;
  bool keptDebris_ = false;
};

// Hashes of what may lie at each path after a run: what was there, and for each copy
// pair the contents its source may have had (a source can itself be a destination).
std::map<std::wstring, std::set<uint64_t>> AllowedContents(const Tree& before,
                                                           const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
  std::map<std::wstring, std::set<uint64_t>> allowed;
  // Only the sandbox is hashed; the lists' copies outside it are removed after each run,
  // so nothing outside had a content to keep.
  for (const auto& [path, entry] : before) {
    if (!entry.folder && entry.hash) allowed[path].insert(entry.hash);
  }
  for (size_t round = 0; round <= pairs.size(); ++round) {
    for (const auto& [source, destination] : pairs) {
      const std::wstring s = FullPath(source);
      if (s.empty() || !allowed.count(s)) continue;
      const std::set<uint64_t> contents = allowed[s];
      for (const std::wstring& d : Resolutions(destination)) allowed[d].insert(contents.begin(), contents.end());
    }
  }
  return allowed;
}

TEST_F(HostileLists, WholeListsThroughHelper) {
  const unsigned lists = 10 * Trials(2);
  Rng rng(BaseSeed() + 300);
  HostileText generator(rng);
  int copies = 0, written = 0, keptFolders = 0, valuesLeft = 0, slowest = 0;
  std::map<DWORD, int> exitCodes;
  wchar_t testCwd[1024] = {};
  GetCurrentDirectoryW(1024, testCwd);
  for (unsigned l = 0; l < lists; ++l) {
    SCOPED_TRACE(testing::Message() << "list " << l);
    Lay(rng);
    std::vector<std::optional<ModelValue>> values(rng.Between(1, 14));
    for (auto& value : values) value = Value(rng, generator);
    pstest::SetCommandList({});
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i]) {
        pstest::SetCommandValueRaw(static_cast<long>(i), values[i]->type, values[i]->bytes.data(),
                                   static_cast<DWORD>(values[i]->bytes.size()));
      }
    }
    // What the registry keeps (Wine adds a missing terminator to string data).
    for (size_t i = 0; i < values.size(); ++i) {
      if (!values[i]) continue;
      UniqueKey key;
      RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2\\Update", 0, KEY_READ, key.put());
      std::string stored(8192, '\0');
      DWORD size = 8192;
      RegQueryValueExW(key.get(), Format(L"q7cmd%ld", static_cast<long>(i)).c_str(), nullptr, nullptr,
                       reinterpret_cast<BYTE*>(stored.data()), &size);
      stored.resize(size);
      values[i]->bytes = stored;
    }
    const ModelList model = ModelRun(values);
    copies += static_cast<int>(model.copies.size());

    const Tree before = Snapshot();
    if (l % 10 == 0) {
      std::printf("[reliability] hostile list %u of %u\n", l, lists);
      std::fflush(stdout);
    }
    const ULONGLONG start = GetTickCount64();
    const pstest::ProcessResult r = pstest::RunProcess(helper_.exe, L"", kRunLimitMs, kCwd);
    slowest = std::max<int>(slowest, static_cast<int>(GetTickCount64() - start));
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut) << "Helper hung";
    ++exitCodes[r.exitCode];
    EXPECT_EQ(r.exitCode, 0u);
    const Tree after = Snapshot();

    // Resolve the listed paths as Helper did, from its current folder.
    SetCurrentDirectoryW(kCwd.c_str());
    std::set<std::wstring> listed;
    for (const auto& pair : model.copies) {
      for (const std::wstring& name : Resolutions(pair.second)) listed.insert(name);
    }
    const auto allowed = AllowedContents(before, model.copies);
    SetCurrentDirectoryW(testCwd);

    const std::wstring log = Upper(helper_.log);
    const std::wstring backup = Upper(helper_.folder + L"\\PsBckp17");
    const TreeDiff diff = Compare(before, after);
    for (const std::wstring& path : diff.added) {
      if (path == log || (keptDebris_ && path == backup)) continue;
      const Entry& entry = after.at(path);
      if (entry.folder) {
        ADD_FAILURE() << "folder created: " << Narrow(path);
        continue;
      }
      if (!listed.count(path)) {
        ADD_FAILURE() << "file written outside the listed destinations: " << Narrow(path);
        continue;
      }
      ++written;
      const uint64_t hash = Hash(pstest::ReadBytes(path));
      EXPECT_TRUE(allowed.count(path) && allowed.at(path).count(hash)) << "unexpected content in " << Narrow(path);
    }
    for (const std::wstring& path : diff.changed) {
      if (path == log) continue;
      if (after.at(path).folder) continue;  // a folder's time stamp moves when its files do
      if (!listed.count(path)) {
        ADD_FAILURE() << "file changed outside the listed destinations: " << Narrow(path);
        continue;
      }
      ++written;
      const uint64_t hash = Hash(pstest::ReadBytes(path));
      EXPECT_TRUE(allowed.at(path).count(hash)) << "unexpected content in " << Narrow(path);
    }
    for (const std::wstring& path : diff.removed) {
      // Only the backup folder's debris (and the folder) goes, and only what is cleared.
      const bool inBackup = path.rfind(backup, 0) == 0;
      EXPECT_TRUE(inBackup) << "removed: " << Narrow(path);
    }
    // Copies that landed outside the sandbox (as listed) go, so that the next list
    // starts from the same world.
    for (const std::wstring& path : diff.added) {
      if (path.rfind(Upper(kRoot) + L"\\", 0) != 0 && !after.at(path).folder) DeleteFileW(path.c_str());
    }
    // The backup folder: gone, unless hidden debris or a folder inside keeps it.
    if (keptDebris_) {
      ++keptFolders;
      EXPECT_TRUE(pstest::Exists(helper_.folder + L"\\PsBckp17"));
    } else {
      EXPECT_FALSE(pstest::Exists(helper_.folder + L"\\PsBckp17")) << "backup folder left";
    }

    // The values up to the first unreadable one are deleted, the rest stay.
    for (size_t i = 0; i < values.size(); ++i) {
      const bool expected = values[i].has_value() && i >= model.deleted;
      EXPECT_EQ(pstest::CommandValueExists(static_cast<long>(i)), expected) << "value " << i;
      valuesLeft += expected;
    }
    const std::vector<std::string> lines = NormalizedLogLines(helper_.log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), LogEntry(kStartedLine));
    EXPECT_EQ(lines.back(), LogEntry(kExitLine));
    EXPECT_EQ(CountLogLines(lines, "[T] All of the registry keys were deleted."), 1);
    if (HasFailure()) {
      for (size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) continue;
        const auto text = ModelRead(values[i]->bytes);
        std::printf("  q7cmd%zu (type %lu, %zu bytes): %s\n", i, values[i]->type, values[i]->bytes.size(),
                    text ? Narrow(*text).c_str() : "<unreadable>");
      }
      break;
    }
  }
  std::printf("[reliability] hostile lists: %u lists through Helper, %d readable copy commands, %d destination "
              "files written, %d runs with backup debris that stays by design, %d values left past an "
              "unreadable one, slowest run %d ms; exit codes:",
              lists, copies, written, keptFolders, valuesLeft, slowest);
  for (const auto& [code, count] : exitCodes) std::printf(" %lu x%d", code, count);
  std::printf("\n");
}

}  // namespace
