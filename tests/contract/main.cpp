// Runs the contract tests. Under Wine the tests named in the list of known Wine differences are
// expected to fail: their failure is reported as such and does not fail the run, while one of
// them passing does (the list is then out of date). Everywhere else every test must pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "tests/contract/contract.h"
#include "tests/contract/known_wine_differences.h"

namespace {

/// Whether each test that ran passed, by "Suite.Name".
class Outcomes : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& test) override {
    passed_[std::string(test.test_suite_name()) + "." + test.name()] = test.result()->Passed();
  }
  const std::map<std::string, bool>& passed() const { return passed_; }

 private:
  std::map<std::string, bool> passed_;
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
/// difference that ran failed.
int WineVerdict(const Outcomes& outcomes) {
  std::map<std::string, const char*> known;
  for (const contract::KnownWineDifference& difference : contract::KnownWineDifferences()) {
    known[difference.test] = difference.whatWineDoes;
  }
  int unexpected = 0;
  std::printf("\nKnown Wine differences (expected to fail under Wine):\n");
  for (const auto& [test, whatWineDoes] : known) {
    const auto ran = outcomes.passed().find(test);
    const char* seen = ran == outcomes.passed().end() ? "not run" : ran->second ? "PASSED" : "failed as expected";
    std::printf("  %-70s %s\n    Wine: %s\n", test.c_str(), seen, whatWineDoes);
    if (ran != outcomes.passed().end() && ran->second) {
      std::printf("    -> passes under this Wine: take it off the list of known differences\n");
      ++unexpected;
    }
  }
  for (const auto& [test, passed] : outcomes.passed()) {
    if (!passed && known.count(test) == 0) {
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
