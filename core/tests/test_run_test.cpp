// The test run's own bookkeeping: the closing line of scripts/test (tools/junit_count.py) counts
// every runner that was to run, and the run stops before building on a machine its runners cannot
// work on (tools/machine_check), with the closing line still last and a failing status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "support/test_paths.h"
#include "version_control/libgit2.h"

using namespace pexa;
namespace fs = std::filesystem;

namespace {

// The clone's top folder (the fixtures are core/tests/fixtures).
fs::path clone_root() { return fs::path(test::fixtures_dir()).parent_path().parent_path().parent_path(); }

// Reports as the runners write them: CTest's --output-junit, vitest's junit reporter and the one
// scripts/test writes for scripts/lint.
const char* const kCtestReport = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux-c++" tests="3" failures="0" disabled="0" skipped="1" hostname="" time="2" timestamp="2026-12-24T18:02:11">
	<testcase name="CoreError.DetailNeverShowsInTheCode" classname="CoreError.DetailNeverShowsInTheCode" time="0.01" status="run">
		<system-out>[ RUN      ] CoreError.DetailNeverShowsInTheCode</system-out>
	</testcase>
	<testcase name="Sync.PullsAFastForward" classname="Sync.PullsAFastForward" time="1.2" status="run">
		<system-out>[ RUN      ] Sync.PullsAFastForward</system-out>
	</testcase>
	<testcase name="FullDisk.SaysSo" classname="FullDisk.SaysSo" time="0" status="notrun">
		<skipped message="mounting a small file system for the disk needs root"/>
	</testcase>
</testsuite>
)";
const char* const kCtestReportOneFailed = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux-c++" tests="2" failures="1" disabled="0" skipped="0" hostname="" time="2" timestamp="2026-12-24T18:02:11">
	<testcase name="CoreError.DetailNeverShowsInTheCode" classname="CoreError.DetailNeverShowsInTheCode" time="0.01" status="run">
	</testcase>
	<testcase name="window.second_launch" classname="window.second_launch" time="180" status="fail">
		<failure message="Timeout"/>
	</testcase>
</testsuite>
)";
std::string vitest_report(const std::string& file, const std::vector<std::string>& cases) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<testsuites name=\"vitest tests\" tests=\"" +
      std::to_string(cases.size()) + "\" failures=\"0\" errors=\"0\" time=\"1.5\">\n" +
      "    <testsuite name=\"" + file + "\" tests=\"" + std::to_string(cases.size()) +
      "\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"1.2\">\n";
  for (const std::string& name : cases)
    out += "        <testcase classname=\"" + file + "\" name=\"" + name +
           "\" time=\"0.05\">\n        </testcase>\n";
  return out + "    </testsuite>\n</testsuites>\n";
}
const char* const kLintReport =
    R"(<testsuite name="lint" tests="1" failures="0"><testcase name="scripts/lint"></testcase></testsuite>)";

const std::vector<std::string> kRunners = {"ctest", "ui", "ui-browser", "e2e", "lint", "release"};

// The reports of a run in which everything passed: 2 + 2 + 1 + 2 + 1 + 1 passed, 1 skipped.
std::map<std::string, std::string> green_run() {
  return {
      {"ctest.xml", kCtestReport},
      {"ctest.status", "0\n"},
      {"ui.xml", vitest_report("src/lib/bridge.test.ts", {"bridge &gt; answers", "bridge &gt; refuses"})},
      {"ui.status", "0\n"},
      {"ui-browser.xml", vitest_report("src/components/FocusTrap.test.ts", {"keeps the focus inside"})},
      {"ui-browser.status", "0\n"},
      {"e2e.xml", vitest_report("window.test.ts", {"opens", "reloads"})},
      {"e2e.status", "0\n"},
      {"lint.xml", kLintReport},
      {"lint.status", "0\n"},
      {"release.xml", vitest_report("release", {"release.run_opens_window"})},
      {"release.status", "0\n"},
  };
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

TEST(TestRun, TheClosingLineCountsEveryRunnerThatWasToRun) {
  struct Case {
    std::string what;
    std::vector<std::string> removed;             // files of the green run left out
    std::map<std::string, std::string> replaced;  // and files written instead
    std::vector<std::string> failed;              // the failed: lines, in order
    std::string closing;
  };
  const Case cases[] = {
      {"every report there and green", {}, {}, {}, "9 passed, 0 failed, 1 skipped"},
      {"a runner that wrote no report",
       {"ui-browser.xml"},
       {{"ui-browser.status", "1\n"}},
       {"failed: ui-browser.xml: no report (the runner ended with status 1 and wrote none)"},
       "8 passed, 1 failed, 1 skipped"},
      {"a runner that never got as far as a status",
       {"e2e.xml", "e2e.status"},
       {},
       {"failed: e2e.xml: no report (the runner wrote none)"},
       "7 passed, 1 failed, 1 skipped"},
      // Cut off half-way, as a runner killed while writing leaves it.
      {"an unreadable report",
       {},
       {{"ui.xml", vitest_report("src/lib/bridge.test.ts", {"bridge &gt; answers"}).substr(0, 120)}},
       {"failed: ui.xml: unreadable report (..."},
       "7 passed, 1 failed, 1 skipped"},
      {"an empty report",
       {},
       {{"lint.xml", ""}},
       {"failed: lint.xml: unreadable report (..."},
       "8 passed, 1 failed, 1 skipped"},
      {"a runner that failed with a report naming no failure",
       {},
       {{"release.status", "8\n"}},
       {"failed: release.xml: the runner ended with status 8, but its report names no failed test"},
       "9 passed, 1 failed, 1 skipped"},
      {"a failed test, and a second runner missing",
       {"lint.xml"},
       {{"ctest.xml", kCtestReportOneFailed}, {"ctest.status", "8\n"}},
       {"failed: ctest.xml: window.second_launch",
        "failed: lint.xml: no report (the runner ended with status 0 and wrote none)"},
       "7 passed, 2 failed, 0 skipped"},
  };
  std::string runners;
  for (const std::string& runner : kRunners) runners += " " + runner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::map<std::string, std::string> files = green_run();
    for (const std::string& name : c.removed) files.erase(name);
    for (const auto& [name, content] : c.replaced) files[name] = content;
    for (const auto& [name, content] : files) test::write_file(dir / name, content);
    // A report no runner of this run wrote is not counted.
    test::write_file(dir / "stale.xml", kCtestReportOneFailed);

    test::RunResult r =
        test::run_status("python3 " + test::sh_quote((clone_root() / "tools/junit_count.py").string()) + " " +
                         test::sh_quote(dir.path().string()) + runners);
    // The parser's own words on an unreadable report vary with its version: "(..." stands for them.
    std::vector<std::string> lines = lines_of(r.output), expected = c.failed;
    expected.push_back(c.closing);
    for (size_t i = 0; i < lines.size() && i < expected.size(); ++i) {
      const std::string& want = expected[i];
      if (want.ends_with("(...") && lines[i].starts_with(want.substr(0, want.size() - 3)) &&
          lines[i].ends_with(")"))
        lines[i] = want;
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(r.status, c.failed.empty() ? 0 : 1);
  }
}

namespace {

// A folder of stand-ins for what the set-up and the builds would run, each failing and leaving its
// name in `reached`: a run that went past its machine check would say so there instead of installing
// or building anything.
class StandIns {
 public:
  StandIns() {
    for (const char* tool :
         {"dpkg-query", "apt-get", "sudo", "npm", "npx", "cmake", "ninja", "ctest", "ccache"})
      add(tool, "echo " + std::string(tool) + " >> " + test::sh_quote(reached().string()) + "\nexit 97\n");
  }
  void add(const std::string& tool, const std::string& body) {
    test::write_file(dir_ / "bin" / tool, "#!/bin/sh\n" + body);
    fs::permissions(dir_ / "bin" / tool, fs::perms::owner_all);
  }
  fs::path reached() const { return dir_ / "reached"; }
  // scripts/test run with the stand-ins first on the path and its build folders in here.
  std::string scripts_test() const {
    return "env PATH=" + test::sh_quote((dir_ / "bin").string()) +
           ":\"$PATH\" PEXA_BUILD_DIR=" + test::sh_quote((dir_ / "build").string()) +
           " PEXA_RELEASE_BUILD_DIR=" + test::sh_quote((dir_ / "build-release").string()) + " " +
           test::sh_quote((clone_root() / "scripts/test").string()) + " 2>&1";
  }

 private:
  test::TempDir dir_;
};

const char* const kNoLocalhost =
    "failed: machine: localhost does not resolve: add the lines \"127.0.0.1 localhost\" and "
    "\"::1 localhost ip6-localhost ip6-loopback\" to /etc/hosts";

void expect_stopped_before_building(const test::RunResult& r, const StandIns& tools) {
  std::vector<std::string> lines = lines_of(r.output);
  ASSERT_GE(lines.size(), 3u) << r.output;
  EXPECT_EQ(lines[lines.size() - 3], "test: stopped before building: this machine lacks what the tests need");
  EXPECT_EQ(lines[lines.size() - 2], kNoLocalhost);
  EXPECT_EQ(lines.back(), "0 passed, 1 failed, 0 skipped");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(tools.reached())) << test::read_file(tools.reached());
  EXPECT_FALSE(fs::exists(tools.reached().parent_path() / "build"));
}

}  // namespace

TEST(TestRun, StopsBeforeBuildingWhereLocalhostDoesNotResolve) {
  StandIns tools;
  tools.add("getent", "exit 2\n");  // getent's answer for a name it does not know
  expect_stopped_before_building(test::run_status(tools.scripts_test()), tools);

  // A localhost of another machine's address is no better.
  StandIns elsewhere;
  elsewhere.add("getent", "echo '192.0.2.7       localhost'\n");
  test::RunResult r = test::run_status(elsewhere.scripts_test());
  EXPECT_NE(r.output.find("failed: machine: localhost resolves to 192.0.2.7, not to a loopback address"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(lines_of(r.output).back(), "0 passed, 1 failed, 0 skipped");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(elsewhere.reached()));
}

// As in a root made by debootstrap, which has no /etc/hosts: here one that names nothing, with a
// resolver that asks no one else (a DNS server may or may not answer for localhost). The real
// resolver, in a mount namespace of its own.
TEST(TestRun, StopsBeforeBuildingInARootWithoutHosts) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
  if (test::run_status("unshare --mount --propagation private true 2>&1").status != 0)
    GTEST_SKIP() << "this machine makes no mount namespaces";
  StandIns tools;
  test::TempDir etc;
  test::write_file(etc / "hosts", "");
  test::write_file(etc / "nsswitch.conf", "hosts: files\n");
  test::RunResult r = test::run_status(
      "unshare --mount --propagation private sh -c " +
      test::sh_quote("mount --bind " + test::sh_quote((etc / "hosts").string()) +
                     " /etc/hosts && mount --bind " + test::sh_quote((etc / "nsswitch.conf").string()) +
                     " /etc/nsswitch.conf && exec " + tools.scripts_test()));
  expect_stopped_before_building(r, tools);
}
