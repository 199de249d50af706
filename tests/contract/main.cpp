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
  auto* outcomes = new Outcomes;  // owned by the listener list
  ::testing::UnitTest::GetInstance()->listeners().Append(outcomes);
  const int result = RUN_ALL_TESTS();
  if (!contract::RunningUnderWine()) return result;
  return WineVerdict(*outcomes);
}
