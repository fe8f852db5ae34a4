// Two processes writing PostSetup's log at the same time, each through PostSetup's own
// line writer (LogLineDriver, from the build under test): lines may interleave, but none
// may be lost, cut or written over.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

constexpr long kLinesPerWriter = 4000;

std::string ExpectedLine(const std::string& tag, long n) {
  char line[200];
  std::snprintf(line, sizeof line,
                "%s line %ld of %ld, as long as a path: C:\\Users\\someone\\AppData\\Roaming\\Orvane\\x.lnk", tag.c_str(),
                n, kLinesPerWriter);
  return line;
}

TEST(LogWriters, TwoRunsAtOnceLoseNoLine) {
  const std::wstring folder = pstest::FreshDir(L"log-writers");
  const std::wstring log = folder + L"\\PostSetup.log";
  // An earlier run's line: the writers append after it.
  ASSERT_TRUE(pstest::WriteBytes(log, "argv[0] = PostSetup.exe, argv[1] = P\r\n"));
  const std::wstring driver = pstest::BinPath(L"LogLineDriver.exe");
  const std::wstring go = L"pstest-log-writers-go";
  UniqueHandle goEvent(CreateEventW(nullptr, TRUE, FALSE, go.c_str()));
  ASSERT_TRUE(goEvent) << GetLastError();

  const std::vector<std::string> tags = {"first", "second"};
  std::vector<UniqueHandle> readyEvents;
  std::vector<UniqueProcessInfo> writers;
  for (const std::string& tag : tags) {
    const std::wstring wideTag(tag.begin(), tag.end());
    const std::wstring ready = L"pstest-log-writers-ready-" + wideTag;
    readyEvents.emplace_back(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    ASSERT_TRUE(readyEvents.back()) << GetLastError();
    writers.push_back(pstest::StartProcess(driver, L"\"" + log + L"\" " + wideTag + L" " +
                                                       std::to_wstring(kLinesPerWriter) + L" " + ready + L" " + go));
    ASSERT_TRUE(writers.back().process) << GetLastError();
  }
  // Both have opened the log before either writes a line.
  const HANDLE ready[] = {readyEvents[0].get(), readyEvents[1].get()};
  ASSERT_EQ(WaitForMultipleObjects(2, ready, TRUE, 120000), WAIT_OBJECT_0);
  ASSERT_TRUE(SetEvent(goEvent.get()));
  for (const UniqueProcessInfo& writer : writers) EXPECT_EQ(pstest::WaitProcess(writer, 300000), 0u);

  const std::string bytes = pstest::ReadBytes(log);
  // Every line, the earlier one first, then each writer's lines in its own order, each
  // whole and ended by CR LF; the two writers' lines may alternate in any way.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  EXPECT_EQ(start, bytes.size()) << "the log ends inside a line";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "argv[0] = PostSetup.exe, argv[1] = P");
  std::map<std::string, long> next;
  for (const std::string& tag : tags) next[tag] = 1;
  size_t strays = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string tag = lines[i].substr(0, lines[i].find(' '));
    const auto writer = next.find(tag);
    if (writer != next.end() && writer->second <= kLinesPerWriter &&
        lines[i] == ExpectedLine(tag, writer->second)) {
      ++writer->second;
      continue;
    }
    if (++strays <= 5) ADD_FAILURE() << "line " << i + 1 << " is not the next whole line of a writer: " << lines[i];
  }
  for (const std::string& tag : tags) {
    EXPECT_EQ(next[tag] - 1, kLinesPerWriter) << tag << ": lines that came through whole and in order";
  }
  EXPECT_EQ(strays, 0u);
  EXPECT_EQ(lines.size(), 1 + tags.size() * kLinesPerWriter);
  std::printf("[log writers] %zu lines, %zu broken or out of order\n", lines.size(), strays);
}

}  // namespace
