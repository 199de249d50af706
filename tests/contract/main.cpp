// Runs the contract tests. Under Wine the tests named in the list of known Wine differences are
// expected to fail: their failure is reported as such and does not fail the run, while one of
// them passing does (the list is then out of date). Everywhere else every test must pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/contract/contract.h"
#include "tests/contract/known_wine_differences.h"

namespace {

/// How each test that ran ended, by "Suite.Name": whether it passed, and where it failed (the
/// "file:line" of each failed assertion, in order).
class Outcomes : public ::testing::EmptyTestEventListener {
 public:
  struct Outcome {
    bool passed = false;
    std::vector<std::string> failedAt;
  };

  void OnTestStart(const ::testing::TestInfo& test) override { current_ = Key(test); }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    outcomes_[current_].failedAt.push_back(
        result.file_name() == nullptr ? std::string("unknown file")
                                      : std::string(result.file_name()) + ":" +
                                            std::to_string(result.line_number()));
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    outcomes_[Key(test)].passed = test.result()->Passed();
  }
  const std::map<std::string, Outcome>& outcomes() const { return outcomes_; }

 private:
  static std::string Key(const ::testing::TestInfo& test) {
    return std::string(test.test_suite_name()) + "." + test.name();
  }
  std::string current_;
  std::map<std::string, Outcome> outcomes_;
};

/// gtest's own printer, except that a failure's message goes to standard output only. The
/// default printer also hands each failure to the debugger with OutputDebugStringA, which
/// raises an exception; the 32-bit Wine, run under qemu's user-mode emulation on machines
/// without 32-bit support, crashes on its way back from that exception (an illegal
/// instruction in its unwinding), which would end the run at the first failure.
class FailuresToStandardOutput : public ::testing::TestEventListener {
 public:
  explicit FailuresToStandardOutput(::testing::TestEventListener* printer) : printer_(printer) {}
  ~FailuresToStandardOutput() override { delete printer_; }

  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.type() == ::testing::TestPartResult::kSuccess) return;
    const char* kind = result.type() == ::testing::TestPartResult::kSkip ? "Skipped" : "Failure";
    if (result.file_name() == nullptr) {
      std::printf("unknown file: %s\n%s\n", kind, result.message());
    } else {
      std::printf("%s:%d: %s\n%s\n", result.file_name(), result.line_number(), kind, result.message());
    }
    std::fflush(stdout);
  }

  void OnTestProgramStart(const ::testing::UnitTest& u) override { printer_->OnTestProgramStart(u); }
  void OnTestIterationStart(const ::testing::UnitTest& u, int i) override {
    printer_->OnTestIterationStart(u, i);
  }
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest& u) override {
    printer_->OnEnvironmentsSetUpStart(u);
  }
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& u) override {
    printer_->OnEnvironmentsSetUpEnd(u);
  }
  void OnTestSuiteStart(const ::testing::TestSuite& s) override { printer_->OnTestSuiteStart(s); }
  void OnTestStart(const ::testing::TestInfo& t) override { printer_->OnTestStart(t); }
  void OnTestDisabled(const ::testing::TestInfo& t) override { printer_->OnTestDisabled(t); }
  void OnTestEnd(const ::testing::TestInfo& t) override { printer_->OnTestEnd(t); }
  void OnTestSuiteEnd(const ::testing::TestSuite& s) override { printer_->OnTestSuiteEnd(s); }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
  // gtest calls both the suite and the older test-case events; a printer answers one of them.
  void OnTestCaseStart(const ::testing::TestCase& c) override { printer_->OnTestCaseStart(c); }
  void OnTestCaseEnd(const ::testing::TestCase& c) override { printer_->OnTestCaseEnd(c); }
#endif
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest& u) override {
    printer_->OnEnvironmentsTearDownStart(u);
  }
  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& u) override {
    printer_->OnEnvironmentsTearDownEnd(u);
  }
  void OnTestIterationEnd(const ::testing::UnitTest& u, int i) override {
    printer_->OnTestIterationEnd(u, i);
  }
  void OnTestProgramEnd(const ::testing::UnitTest& u) override { printer_->OnTestProgramEnd(u); }

 private:
  ::testing::TestEventListener* const printer_;
};

/// The verdict under Wine: 0 when every failure is a known difference and every known
/// difference that ran failed. Besides the table of known differences, prints one line per test
/// that ran, for the end-to-end suite to count each test:
///   contract-test: VERDICT Suite.Name [at file:line ...]
/// VERDICT: passed, failed, known-difference (failed, as listed) or known-difference-passed
/// (listed, but passes: the list is out of date); the places are those of its failed assertions.
int WineVerdict(const Outcomes& outcomes) {
  std::map<std::string, const char*> known;
  for (const contract::KnownWineDifference& difference : contract::KnownWineDifferences()) {
    known[difference.test] = difference.whatWineDoes;
  }
  int unexpected = 0;
  std::printf("\nKnown Wine differences (expected to fail under Wine):\n");
  for (const auto& [test, whatWineDoes] : known) {
    const auto ran = outcomes.outcomes().find(test);
    const bool notRun = ran == outcomes.outcomes().end();
    const char* seen = notRun ? "not run" : ran->second.passed ? "PASSED" : "failed as expected";
    std::printf("  %-70s %s\n    Wine: %s\n", test.c_str(), seen, whatWineDoes);
    if (!notRun && ran->second.passed) {
      std::printf("    -> passes under this Wine: take it off the list of known differences\n");
      ++unexpected;
    }
  }
  std::printf("\n");
  for (const auto& [test, outcome] : outcomes.outcomes()) {
    const bool listed = known.count(test) != 0;
    const char* verdict = outcome.passed ? (listed ? "known-difference-passed" : "passed")
                                         : (listed ? "known-difference" : "failed");
    std::printf("contract-test: %s %s", verdict, test.c_str());
    for (std::size_t i = 0; i < outcome.failedAt.size(); ++i) {
      std::printf("%s%s", i == 0 ? " at " : " ", outcome.failedAt[i].c_str());
    }
    std::printf("\n");
    if (!outcome.passed && !listed) {
      std::printf("  unexpected failure: %s\n", test.c_str());
      ++unexpected;
    }
  }
  std::printf("%s\n", unexpected == 0 ? "contract tests: every difference is a known one"
                                       : "contract tests: FAILED");
  return unexpected == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string problem = contract::PrepareMachine();
  if (!problem.empty()) {
    std::fprintf(stderr, "contract tests: %s\n", problem.c_str());
    return 2;
  }
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer())) {
    listeners.Append(new FailuresToStandardOutput(printer));  // owned by the listener list
  }
  auto* outcomes = new Outcomes;  // owned by the listener list
  listeners.Append(outcomes);
  const int result = RUN_ALL_TESTS();
  if (!contract::RunningUnderWine()) return result;
  return WineVerdict(*outcomes);
}
