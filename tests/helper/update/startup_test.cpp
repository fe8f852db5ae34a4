// Helper.exe as a process: the frame of a run, its log and its exit codes.
#include <gtest/gtest.h>

#include "tests/support/runtime_env.h"
#include "tests/support/test_env.h"

namespace {

const std::wstring kStarted =
    L"Helper.exe started ===============================================================";
const std::wstring kFailedExit =
    L"Helper.exe exited ===============================================================";
const std::wstring kExit =
    L"Helper.exe exited. ===============================================================";
const std::wstring kMutexLine = L"CreateMutex( NULL, FALSE, Q7_APPLICATION_CLASS ) - ";

class HelperRun : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    pstest::SetSiteId(0);
    helper_ = pstest::StageHelper(L"startup");
  }
  pstest::StagedHelper helper_;
};

TEST_F(HelperRun, MissingUpdateKeyEndsWithMinusOne) {
  const pstest::ProcessResult r = pstest::RunProcess(helper_.exe);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0xFFFFFFFFu);
  EXPECT_EQ(pstest::NormalizedLog(helper_.log),
            pstest::ExpectedLog({kStarted, pstest::RuntimePresentLine(),
                                 L"Unable to open registry Root: Software\\Orvane\\Parcel Studio2 and Key: "
                                 L"Software\\Orvane\\Parcel Studio2\\Update",
                                 kFailedExit}));
}

TEST_F(HelperRun, PreviousLogIsReplaced) {
  ASSERT_TRUE(pstest::WriteBytes(helper_.log, "old run\r\n"));
  pstest::RunProcess(helper_.exe);
  EXPECT_EQ(pstest::ReadBytes(helper_.log).find("old run"), std::string::npos);
}

TEST_F(HelperRun, RedistSwitchIsExactAndCaseSensitive) {
  struct Case {
    const wchar_t* arguments;
    bool redist;
  };
  for (const Case& c : {Case{L"-redist", true}, Case{L"-REDIST", false}, Case{L"-redist ", false},
                        Case{L"-redist now", false}, Case{L"", false}}) {
    SCOPED_TRACE(testing::Message() << "arguments: [" << std::wstring(c.arguments).c_str() << "]");
    pstest::RunProcess(helper_.exe, c.arguments);
    const std::string log = pstest::NormalizedLog(helper_.log);
    EXPECT_EQ(log.find("VC2008 Redist Check") != std::string::npos, c.redist) << log;
  }
}

TEST_F(HelperRun, DataDirTakesTheLog) {
  const std::wstring data = pstest::FreshDir(L"startup-data");
  pstest::SetDataDir(data);
  pstest::RunProcess(helper_.exe);
  EXPECT_FALSE(pstest::Exists(helper_.log));
  EXPECT_NE(pstest::NormalizedLog(data + L"\\ps.upgrd.log").find("Helper.exe started"), std::string::npos);
}

TEST_F(HelperRun, EmptyListRunsTheSequenceAndExitsWithZero) {
  pstest::CreateUpdateKey();
  const pstest::ProcessResult r = pstest::RunProcess(helper_.exe);
  EXPECT_EQ(r.exitCode, 0u);
  const std::string log = pstest::NormalizedLog(helper_.log);
  EXPECT_EQ(log.rfind(pstest::ExpectedLog({kStarted}), 0), 0u) << log;
  EXPECT_NE(log.find(pstest::ExpectedLog({kMutexLine + pstest::SystemText(0)})), std::string::npos) << log;
  EXPECT_NE(log.find(pstest::ExpectedLog({L"Succeeded to update new file...",
                                          L"All of the registry keys were deleted."})),
            std::string::npos)
      << log;
  const std::string exit = pstest::ExpectedLog({kExit});
  EXPECT_EQ(log.substr(log.size() - exit.size()), exit);
}

TEST_F(HelperRun, ApplicationRunningLeavesTheListForLater) {
  pstest::SetCommandList({L"delete \"x\"", L"run \"C:\\nothing.exe\""});
  UniqueHandle application(CreateMutexW(nullptr, FALSE, L"Parcel Studio Class"));
  ASSERT_TRUE(application);
  const pstest::ProcessResult r = pstest::RunProcess(helper_.exe);
  EXPECT_EQ(r.exitCode, 0u);
  const std::string log = pstest::NormalizedLog(helper_.log);
  EXPECT_NE(log.find(pstest::ExpectedLog({kMutexLine + pstest::SystemText(ERROR_ALREADY_EXISTS), kExit})),
            std::string::npos)
      << log;
  EXPECT_EQ(pstest::ReadCommandValues().size(), 2u);
}

}  // namespace
