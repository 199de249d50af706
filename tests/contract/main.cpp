// Runs the contract tests. Every check must pass, except that under Wine a check marked with a
// known Wine difference (known_wine_differences.h) is expected to fail: its failure is reported
// as such, and its passing fails the run (the mark is then out of date).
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
    outcomes_[current_].failedAt.push_back(result.file_name() == nullptr
                                               ? std::string("unknown file")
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
      std::printf("%s:%d: %s\n%s\n", result.file_name(), result.line_number(), kind,
                  result.message());
    }
    std::fflush(stdout);
  }

  void OnTestProgramStart(const ::testing::UnitTest& u) override {
    printer_->OnTestProgramStart(u);
  }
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

/// Under Wine: each known difference with where its marked checks failed as expected, and the
/// verdict line. The run's result stays gtest's: a marked check that passes, and any unmarked
/// check that fails, has already failed its test.
void PrintWineSummary(int result) {
  const auto& outcomes = contract::KnownWineDifferenceOutcomes();
  std::printf("\nKnown Wine differences (marked checks, expected to fail under Wine):\n");
  for (const contract::KnownWineDifference& known : contract::KnownWineDifferences()) {
    const auto outcome = outcomes.find(known.difference);
    std::printf("  %s\n    Wine: %s\n", known.name, known.whatWineDoes);
    if (outcome == outcomes.end()) {
      std::printf("    no marked check ran\n");
      continue;
    }
    for (const std::string& where : outcome->second.failedAt) {
      std::printf("    failed as expected at %s\n", where.c_str());
    }
    for (const std::string& where : outcome->second.passedAt) {
      std::printf("    PASSED at %s: take the mark off\n", where.c_str());
    }
  }
  std::printf("%s\n", result == 0 ? "contract tests: every difference is a known one"
                                  : "contract tests: FAILED");
}

/// Under Wine, one line per test that ran, for the end-to-end suite to count each test:
///   contract-test: passed Suite.Name
///   contract-test: failed Suite.Name at file:line ...
/// with the places of its failed assertions (a marked check that meets its known difference is
/// no failure; one that passes is, at its place).
void PrintTestLines(const Outcomes& outcomes) {
  std::printf("\n");
  for (const auto& [test, outcome] : outcomes.outcomes()) {
    std::printf("contract-test: %s %s", outcome.passed ? "passed" : "failed", test.c_str());
    for (std::size_t i = 0; i < outcome.failedAt.size(); ++i) {
      std::printf("%s%s", i == 0 ? " at " : " ", outcome.failedAt[i].c_str());
    }
    std::printf("\n");
  }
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
  if (::testing::TestEventListener* printer =
          listeners.Release(listeners.default_result_printer())) {
    listeners.Append(new FailuresToStandardOutput(printer));  // owned by the listener list
  }
  auto* outcomes = new Outcomes;  // owned by the listener list
  listeners.Append(outcomes);
  const int result = RUN_ALL_TESTS();
  if (contract::RunningUnderWine()) {
    PrintTestLines(*outcomes);
    PrintWineSummary(result);
  }
  return result;
}
