// The data folder's access list: the grants against real folders of the test prefix,
// their log lines, and the "P" action as a process.
#include "postsetup/data_folder_permissions.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>

#include "postsetup/log_file.h"
#include "tests/support/host_side.h"
#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

using pstest::PostSetupLogBytes;

struct Entry {
  std::wstring sid;
  BYTE type = 0;
  BYTE flags = 0;
  ACCESS_MASK mask = 0;
};

// The folder's DACL as (SID text, ACE type, flags, mask), in order.
std::vector<Entry> ReadDacl(const std::wstring& path) {
  std::vector<Entry> entries;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, &dacl, nullptr, &descriptor);
  EXPECT_EQ(result, ERROR_SUCCESS) << "GetNamedSecurityInfoW";
  UniqueLocal owned(descriptor);
  if (result != ERROR_SUCCESS || !dacl) return entries;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    Entry entry;
    entry.type = header->AceType;
    entry.flags = header->AceFlags;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      entry.mask = allowed->Mask;
      wchar_t* text = nullptr;
      if (ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text)) {
        entry.sid = text;
        LocalFree(text);
      }
    }
    entries.push_back(entry);
  }
  return entries;
}

std::string Describe(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& e : entries) {
    char line[160];
    snprintf(line, sizeof line, "%ls type %u flags 0x%x mask 0x%lx\n", e.sid.c_str(), e.type, e.flags,
             static_cast<unsigned long>(e.mask));
    text += line;
  }
  return text;
}

const Entry* Find(const std::vector<Entry>& entries, const std::wstring& sid) {
  for (const Entry& e : entries) {
    if (e.sid == sid && e.type == ACCESS_ALLOWED_ACE_TYPE) return &e;
  }
  return nullptr;
}

// Full control as far as Wine keeps it: WRITE_DAC and WRITE_OWNER have no mode bits.
constexpr ACCESS_MASK kFullControlKept = FILE_ALL_ACCESS & ~(WRITE_DAC | WRITE_OWNER);

class Grants : public testing::Test {
 protected:
  void SetUp() override {
    root_ = pstest::FreshDir(L"permissions");
    log_ = root_ + L"\\grants.log";
    ASSERT_TRUE(OpenLogFileAt(log_));
  }
  void TearDown() override { CloseLogFile(); }
  std::string Log() const { return pstest::ReadBytes(log_); }
  std::wstring root_;
  std::wstring log_;
};

// The one entry of each list the grants set, as built. Wine keeps no security
// descriptor for a folder: it maps the list onto Unix mode bits and reports the same
// inheritance flags for every folder, granted or not, and applies nothing to the
// folder's children. So whether the entry is inherited is shown here, on the list
// itself, and only the access it gives is read back from a folder below.
TEST(AccessLists, OneInheritedFullControlEntryForTheTrustee) {
  struct Case {
    const char* name;
    UniqueLocal list;
    const wchar_t* sid;
  };
  Case cases[] = {{"Everyone", EveryoneAccessList(), L"S-1-1-0"}, {"Users", UsersAccessList(), L"S-1-5-32-545"}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* acl = static_cast<const ACL*>(c.list.get());
    ASSERT_TRUE(acl);
    ASSERT_EQ(acl->AceCount, 1u);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(const_cast<ACL*>(acl), 0, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(GENERIC_ALL));
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text));
    EXPECT_EQ(std::wstring(text), c.sid);
    LocalFree(text);
  }
}

TEST_F(Grants, EveryoneGetsFullControlAndNothingIsLogged) {
  const std::wstring folder = root_ + L"\\Parcel Studio2";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::vector<Entry> before = ReadDacl(folder);
  const Entry* everyoneBefore = Find(before, L"S-1-1-0");
  ASSERT_TRUE(everyoneBefore) << Describe(before);
  EXPECT_NE(everyoneBefore->mask & FILE_WRITE_DATA, static_cast<ACCESS_MASK>(FILE_WRITE_DATA))
      << "a new folder must not be writable by everyone yet";

  EXPECT_TRUE(GrantEveryoneAccess(folder));
  EXPECT_EQ(Log(), "");
  const std::vector<Entry> after = ReadDacl(folder);
  const Entry* everyone = Find(after, L"S-1-1-0");
  ASSERT_TRUE(everyone) << Describe(after);
  EXPECT_EQ(everyone->mask & kFullControlKept, kFullControlKept) << Describe(after);
  // Setting it again is the same list again.
  EXPECT_TRUE(GrantEveryoneAccess(folder));
  EXPECT_EQ(Log(), "");
}

// Wine keeps no Users entry (it has no Unix form), so what shows is that the Users list
// replaces the folder's own entries: the write access an earlier Everyone entry gave is
// taken back. A grant that set nothing, or set Everyone's entry, would leave it.
TEST_F(Grants, UsersGrantReplacesTheFoldersOwnEntries) {
  const std::wstring folder = root_ + L"\\Parcel Studio2";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(GrantEveryoneAccess(folder));
  const Entry* open = Find(ReadDacl(folder), L"S-1-1-0");
  ASSERT_TRUE(open);
  ASSERT_EQ(open->mask & FILE_WRITE_DATA, static_cast<ACCESS_MASK>(FILE_WRITE_DATA));

  EXPECT_TRUE(GrantUsersAccess(folder));
  const std::vector<Entry> after = ReadDacl(folder);
  const Entry* everyone = Find(after, L"S-1-1-0");
  EXPECT_TRUE(everyone == nullptr || (everyone->mask & FILE_WRITE_DATA) == 0) << Describe(after);
  EXPECT_EQ(Log(), "");
}

// The folder opened for its access list is held: while it is, no other program may rename
// it (or put another folder or a link in its place). An open for the access list alone
// would take no part in sharing, and the rename would go through.
TEST_F(Grants, TheFolderIsHeldAgainstRenamingWhileOpenForTheGrant) {
  const std::wstring folder = root_ + L"\\Parcel Studio2";
  const std::wstring moved = root_ + L"\\moved";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  GrantTarget target = OpenGrantTarget(folder);
  ASSERT_TRUE(target.folder);
  EXPECT_FALSE(MoveFileW(folder.c_str(), moved.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  target.folder.reset();
  EXPECT_TRUE(MoveFileW(folder.c_str(), moved.c_str())) << GetLastError();
  EXPECT_EQ(Log(), "");
}

TEST_F(Grants, MissingFolderOrParentFailsWithTheSystemCode) {
  EXPECT_FALSE(GrantEveryoneAccess(root_ + L"\\missing"));
  EXPECT_FALSE(GrantEveryoneAccess(root_ + L"\\missing\\Parcel Studio2"));
  EXPECT_EQ(Log(), PostSetupLogBytes({L"First SetNamedSecurityInfo call failed: 2\n",
                                      L"First SetNamedSecurityInfo call failed: 3\n"}));
  // Before Vista the same failures are silent.
  EXPECT_FALSE(GrantUsersAccess(root_ + L"\\missing"));
  EXPECT_FALSE(GrantUsersAccess(root_ + L"\\missing\\Parcel Studio2"));
  EXPECT_EQ(Log(), PostSetupLogBytes({L"First SetNamedSecurityInfo call failed: 2\n",
                                      L"First SetNamedSecurityInfo call failed: 3\n"}));
}

TEST_F(Grants, DataFolderFollowsAllUsersProfile) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"ALLUSERSPROFILE", (root_ + L"\\All Users").c_str()));
  EXPECT_EQ(DataFolderPath(), root_ + L"\\All Users\\Orvane\\Parcel Studio2");
  ASSERT_TRUE(SetEnvironmentVariableW(L"ALLUSERSPROFILE", nullptr));
  EXPECT_EQ(DataFolderPath(), L"\\Orvane\\Parcel Studio2");
  ASSERT_TRUE(SetEnvironmentVariableW(L"ALLUSERSPROFILE", L"C:\\ProgramData"));
}

class PermissionsRun : public testing::Test {
 protected:
  void SetUp() override {
    pstest::RemovePostSetupLog();
    pstest::ClearWineVersion(L"PostSetup.exe");
    staged_ = pstest::StagePostSetup(L"permissions-run");
    allUsers_ = pstest::FreshDir(L"permissions-all-users");
    folder_ = allUsers_ + L"\\Orvane\\Parcel Studio2";
  }
  void TearDown() override { pstest::ClearWineVersion(L"PostSetup.exe"); }
  pstest::CapturedRun Run(const std::wstring& argument) {
    return pstest::RunPostSetup(staged_, argument, {{L"ALLUSERSPROFILE", allUsers_}});
  }
  std::string ArgumentLine(const std::wstring& argument) const {
    return PostSetupLogBytes({L"argv[0] = " + staged_.exe + L", argv[1] = " + argument + L"\n"});
  }
  pstest::StagedPostSetup staged_;
  std::wstring allUsers_;
  std::wstring folder_;
};

TEST_F(PermissionsRun, ExistingFolderIsOpenedToEveryoneWithOnlyTheVersionLine) {
  ASSERT_TRUE(CreateDirectoryW((allUsers_ + L"\\Orvane").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  const pstest::CapturedRun run = Run(L"P");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(pstest::ReadBytes(pstest::kPostSetupLog),
            ArgumentLine(L"P") + PostSetupLogBytes({L"Current OS version is 6 - Vista or higher.\n"}));
  const std::vector<Entry> after = ReadDacl(folder_);
  const Entry* everyone = Find(after, L"S-1-1-0");
  ASSERT_TRUE(everyone) << Describe(after);
  EXPECT_EQ(everyone->mask & kFullControlKept, kFullControlKept) << Describe(after);
}

TEST_F(PermissionsRun, MissingFolderIsLoggedOnVistaAndSilentBefore) {
  Run(L"p");
  pstest::SetWineVersion(L"PostSetup.exe", L"winxp");
  Run(L"permissions");
  EXPECT_EQ(pstest::ReadBytes(pstest::kPostSetupLog),
            ArgumentLine(L"p") +
                PostSetupLogBytes({L"Current OS version is 6 - Vista or higher.\n",
                                   L"First SetNamedSecurityInfo call failed: 3\n"}) +
                ArgumentLine(L"permissions") + PostSetupLogBytes({L"OS version is 5 - pre Vista.\n"}));
  EXPECT_FALSE(pstest::Exists(folder_));
}

// Any user may create folders under ALLUSERSPROFILE. A link planted as "Orvane" or as
// "Parcel Studio2" must not carry the grant onto the folder it leads to. The template
// prefix holds such links (scripts/make-template.sh): Wine lets no Windows program make one.
TEST_F(PermissionsRun, NoGrantThroughALinkOnTheWay) {
  struct Case {
    const wchar_t* allUsers;
    const wchar_t* link;
    const wchar_t* target;
  };
  const Case cases[] = {
      {L"C:\\pstest-links\\maker-link", L"C:\\pstest-links\\maker-link\\Orvane",
       L"C:\\pstest-links\\target-orvane\\Parcel Studio2"},
      {L"C:\\pstest-links\\folder-link", L"C:\\pstest-links\\folder-link\\Orvane\\Parcel Studio2",
       L"C:\\pstest-links\\target-data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.link).c_str());
    const DWORD attributes = GetFileAttributesW(c.link);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the template prefix has no link " << GetLastError();
    ASSERT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    const Entry* before = Find(ReadDacl(c.target), L"S-1-1-0");
    ASSERT_TRUE(before);
    ASSERT_EQ(before->mask & FILE_WRITE_DATA, 0u) << "the target must not be writable by everyone yet";
    pstest::RemovePostSetupLog();

    pstest::RunPostSetup(staged_, L"P", {{L"ALLUSERSPROFILE", std::wstring(c.allUsers)}});

    EXPECT_EQ(pstest::ReadBytes(pstest::kPostSetupLog),
              ArgumentLine(L"P") +
                  PostSetupLogBytes({L"Current OS version is 6 - Vista or higher.\n",
                                     L"Shared data folder permissions not set: " + std::wstring(c.link) +
                                         L" is a junction or symbolic link.\n"}));
    const std::vector<Entry> after = ReadDacl(c.target);
    const Entry* everyone = Find(after, L"S-1-1-0");
    EXPECT_TRUE(everyone == nullptr || (everyone->mask & FILE_WRITE_DATA) == 0) << Describe(after);
  }
}

// A host process exchanges "Parcel Studio2" with a link to another folder as fast as it
// can (renameat2 RENAME_EXCHANGE: the name is always one or the other) while "P" runs again
// and again: whatever moment a swap meets, the grant reaches the data folder or nothing,
// and the link's target is never opened to everyone. The swapper also watches the
// target's Unix mode bits, onto which Wine maps an access list, between the runs' checks.
TEST_F(PermissionsRun, NoGrantThroughAFolderSwappedForALinkMidway) {
  const std::wstring target = pstest::FreshDir(L"permissions-race-target");
  const std::wstring control = pstest::FreshDir(L"permissions-race-control");
  ASSERT_TRUE(CreateDirectoryW((allUsers_ + L"\\Orvane").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  const Entry* before = Find(ReadDacl(target), L"S-1-1-0");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->mask & FILE_WRITE_DATA, 0u) << "the target must not be writable by everyone yet";
  const std::string script =
      "import ctypes, os, sys, time\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "real, link, target, control = [a.encode() for a in sys.argv[1:5]]\n"
      "mode = os.stat(target).st_mode\n"
      "def watch():\n"
      "    now = os.stat(target).st_mode\n"
      "    if now != mode:\n"
      "        with open(os.path.join(control, b'changed'), 'w') as f: f.write('%o to %o' % (mode, now))\n"
      "os.symlink(target, link)\n"
      "open(os.path.join(control, b'ready'), 'w').close()\n"
      "end = time.time() + 300\n"
      "swaps = 0\n"
      "while not os.path.exists(os.path.join(control, b'stop')) and time.time() < end:\n"
      "    if libc.renameat2(-100, real, -100, link, 2) == 0: swaps += 1\n"
      "    watch()\n"
      "if swaps % 2: libc.renameat2(-100, real, -100, link, 2)\n"
      "watch()\n"
      "with open(os.path.join(control, b'swaps.part'), 'w') as f: f.write(str(swaps))\n"
      "os.rename(os.path.join(control, b'swaps.part'), os.path.join(control, b'swaps'))\n";
  ASSERT_TRUE(pstest::WriteBytes(control + L"\\swap.py", script));
  const std::string hostControl = pstest::HostPath(control);
  ASSERT_FALSE(hostControl.empty());
  const std::string hostLink = pstest::HostPath(allUsers_ + L"\\Orvane\\swap-link");
  // Started in the background: it stops when told to, or after five minutes at most.
  ASSERT_EQ(pstest::RunHostShell("(python3 '" + hostControl + "/swap.py' '" + pstest::HostPath(folder_) + "' '" +
                                 hostLink + "' '" +
                                 pstest::HostPath(target) + "' '" + hostControl + "' >/dev/null 2>&1 &)"),
            0);
  // However the test ends: the swapper is told to stop and waited for, and its link is
  // removed from the host (Wine cannot remove a link itself), so that the next test
  // finds a folder it can clear.
  struct Stop {
    std::wstring control;
    std::string link;
    ~Stop() {
      pstest::WriteBytes(control + L"\\stop", "");
      pstest::WaitFor([&] { return pstest::Exists(control + L"\\swaps"); }, 60000);
      pstest::RunHostShell("rm -f '" + link + "'");
    }
  } stop{control, hostLink};
  ASSERT_TRUE(pstest::WaitFor([&] { return pstest::Exists(control + L"\\ready"); }, 30000));

  const std::string head = ArgumentLine(L"P") + PostSetupLogBytes({L"Current OS version is 6 - Vista or higher.\n"});
  // A run that meets the link names it; one that opens the link's target and finds the
  // folder swapped back by the time it looks for a link sees no link, only a folder
  // whose final name is not the path's.
  const std::string linkRefusal = PostSetupLogBytes({L"Shared data folder permissions not set: " + folder_ +
                                                     L" is a junction or symbolic link.\n"});
  const std::string placeRefusal =
      PostSetupLogBytes({L"Shared data folder permissions not set: " + folder_ + L" is not at its path.\n"});
  int refused = 0;
  int refusedWithoutALink = 0;
  constexpr int kRuns = 30;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    pstest::RemovePostSetupLog();
    Run(L"P");
    const std::string log = pstest::ReadBytes(pstest::kPostSetupLog);
    EXPECT_TRUE(log == head || log == head + linkRefusal || log == head + placeRefusal) << log;
    if (log != head) ++refused;
    if (log == head + placeRefusal) ++refusedWithoutALink;
    const std::vector<Entry> after = ReadDacl(target);
    const Entry* everyone = Find(after, L"S-1-1-0");
    ASSERT_TRUE(everyone == nullptr || (everyone->mask & FILE_WRITE_DATA) == 0)
        << "the link's target was opened to everyone; the run's log:\n" << log << Describe(after);
  }
  ASSERT_TRUE(pstest::WriteBytes(control + L"\\stop", ""));
  ASSERT_TRUE(pstest::WaitFor([&] { return pstest::Exists(control + L"\\swaps"); }, 60000));
  EXPECT_FALSE(pstest::Exists(control + L"\\changed")) << pstest::ReadBytes(control + L"\\changed");
  const int swaps = atoi(pstest::ReadBytes(control + L"\\swaps").c_str());
  EXPECT_GT(swaps, kRuns) << "the swapper hardly ran";
  std::printf("[permissions race] %d of %d runs met the link and refused (%d seeing no link by then); %d swaps\n",
              refused, kRuns, refusedWithoutALink, swaps);
}

// The file system sets letter case aside for every letter that has one: a folder "äll"
// asked for as "ÄLL" is that folder, and is granted. Before, names were compared with
// A to Z only, and the folder was refused as "a junction or symbolic link".
TEST_F(PermissionsRun, AFolderAskedForInOtherLettersIsGranted) {
  struct Case {
    const wchar_t* onDisk;
    const wchar_t* asked;
  };
  for (const Case& c : {Case{L"\x00E4ll", L"\x00C4LL"}, Case{L"\x00C4LL", L"\x00E4ll"}, Case{L"all", L"ALL"}}) {
    SCOPED_TRACE(testing::Message() << static_cast<unsigned>(c.onDisk[0]));
    const std::wstring root = pstest::FreshDir(L"permissions-case");
    const std::wstring folder = root + L"\\" + c.onDisk + L"\\Orvane\\Parcel Studio2";
    ASSERT_TRUE(CreateDirectoryW((root + L"\\" + c.onDisk).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root + L"\\" + c.onDisk + L"\\Orvane").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    pstest::RemovePostSetupLog();
    pstest::RunPostSetup(staged_, L"P", {{L"ALLUSERSPROFILE", root + L"\\" + c.asked}});
    EXPECT_EQ(pstest::ReadBytes(pstest::kPostSetupLog),
              ArgumentLine(L"P") + PostSetupLogBytes({L"Current OS version is 6 - Vista or higher.\n"}));
    const std::vector<Entry> after = ReadDacl(folder);
    const Entry* everyone = Find(after, L"S-1-1-0");
    ASSERT_TRUE(everyone) << Describe(after);
    EXPECT_EQ(everyone->mask & kFullControlKept, kFullControlKept) << Describe(after);
  }
}

// A folder named by its short (8.3) name has another final name than its path: it is
// refused, and the line says so without calling it a link, for no link is there.
TEST_F(PermissionsRun, AFolderNamedByItsShortNameIsNotAtItsPathAndIsNotCalledALink) {
  const std::wstring longName = allUsers_ + L"\\All Users Of This Machine";
  ASSERT_TRUE(CreateDirectoryW(longName.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((longName + L"\\Orvane").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((longName + L"\\Orvane\\Parcel Studio2").c_str(), nullptr));
  wchar_t shortName[MAX_PATH] = {};
  const DWORD units = GetShortPathNameW(longName.c_str(), shortName, MAX_PATH);
  ASSERT_GT(units, 0u) << GetLastError();
  ASSERT_LT(units, static_cast<DWORD>(MAX_PATH));
  ASSERT_NE(std::wstring(shortName), longName);
  const std::wstring asked = std::wstring(shortName) + L"\\Orvane\\Parcel Studio2";
  pstest::RunPostSetup(staged_, L"P", {{L"ALLUSERSPROFILE", std::wstring(shortName)}});
  EXPECT_EQ(pstest::ReadBytes(pstest::kPostSetupLog),
            ArgumentLine(L"P") + PostSetupLogBytes({L"Current OS version is 6 - Vista or higher.\n",
                                                    L"Shared data folder permissions not set: " + asked +
                                                        L" is not at its path.\n"}));
  const std::vector<Entry> after = ReadDacl(longName + L"\\Orvane\\Parcel Studio2");
  const Entry* everyone = Find(after, L"S-1-1-0");
  EXPECT_TRUE(everyone == nullptr || (everyone->mask & FILE_WRITE_DATA) == 0) << Describe(after);
}

TEST_F(PermissionsRun, WithoutAllUsersProfileTheFolderIsOnTheCurrentDrive) {
  // "\Orvane\Parcel Studio2" on the current drive, whose "\Orvane" does not exist; the
  // usual data folder does, so a fallback to it would show.
  ASSERT_FALSE(pstest::Exists(L"C:\\Orvane"));
  CreateDirectoryW(L"C:\\ProgramData\\Orvane", nullptr);
  CreateDirectoryW(L"C:\\ProgramData\\Orvane\\Parcel Studio2", nullptr);
  ASSERT_TRUE(pstest::Exists(L"C:\\ProgramData\\Orvane\\Parcel Studio2"));
  pstest::RunPostSetup(staged_, L"P", {{L"ALLUSERSPROFILE", std::nullopt}});
  EXPECT_EQ(pstest::ReadBytes(pstest::kPostSetupLog),
            ArgumentLine(L"P") + PostSetupLogBytes({L"Current OS version is 6 - Vista or higher.\n",
                                                    L"First SetNamedSecurityInfo call failed: 3\n"}));
}

}  // namespace
