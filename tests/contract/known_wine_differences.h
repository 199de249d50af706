// Where Wine, as these tests meet it, differs from what Windows documents: the one list of
// contract tests that are expected to fail under Wine. Under Windows and on the simulated
// machine every test must pass.
#pragma once

#include <string>
#include <vector>

namespace contract {

struct KnownWineDifference {
  const char* test;       ///< "Suite.Name" of the contract test
  const char* whatWineDoes;
};

/// The contract tests whose expectation (Windows' documented behaviour) Wine does not meet.
const std::vector<KnownWineDifference>& KnownWineDifferences();

}  // namespace contract
