// Where Wine, as these tests meet it, differs from what Windows documents: the one list of the
// differences, and the mark that a single check carries when it meets one. A marked check runs as
// any other on Windows and on the simulated machine. Under Wine its failure is reported as the
// known difference and does not fail the test, while its passing does (the mark is then out of
// date). Every other check of the same test counts as usual, the test's set-up included.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace contract {

/// The known differences, each named once.
enum class WineDifference {
  EndedServiceStaysRunning,
  ServiceMarkedForDeletionStarts,
  DisplayNameThatIsAServiceNameIsTaken,
  SystemTextsOfItsOwn,
  CutModuleFileNameWithoutTerminator,
  MissingControlSetsNoError,
  SmallBufferForWindowStationFlagsIsAnOverflow,
  PipeAccessListKeepsGenericRights,
  FirstPipeInstanceFlagIgnored,
  ImpersonationTakesTheServersToken,
  PeekSetsBytesLeftInByteMode,
  PipeOwnerIsThePrimaryGroup,
  AnyPipeOwnerMayBeNamed,
  FailureActionsNotKept,
  FailureActionsFlagRefused,
  OwnerOfNewObjectsIsThePrimaryGroup,
};

struct KnownWineDifference {
  WineDifference difference;
  const char* name;  ///< the difference's name as the summary prints it
  const char* whatWineDoes;
};

/// Every known difference with what Wine does instead of what Windows documents.
const std::vector<KnownWineDifference>& KnownWineDifferences();

/// What the marked checks of one difference did in this run under Wine: where each failed as
/// expected, and where one passed ("file:line").
struct KnownWineDifferenceOutcome {
  std::vector<std::string> failedAt;
  std::vector<std::string> passedAt;
};

/// The outcomes so far, by difference; empty unless the tests run under Wine.
const std::map<WineDifference, KnownWineDifferenceOutcome>& KnownWineDifferenceOutcomes();

/// Runs `check`, EXPECT_* statements that Windows passes and Wine fails for `difference`. Away
/// from Wine the check's failures are reported as usual. Under Wine they are reported on standard
/// output as the known difference, at `file` and `line`, and a check that passes fails the test.
/// Use the macro KNOWN_WINE_DIFFERENCE rather than this function. `check` must not hold ASSERT_*
/// statements: a marked check never ends its test.
void CheckKnownWineDifference(WineDifference difference, const char* file, int line,
                              const std::function<void()>& check);

}  // namespace contract

/// Marks one check that meets a known Wine difference, for example:
///   KNOWN_WINE_DIFFERENCE(ServiceMarkedForDeletionStarts, EXPECT_FALSE(started));
#define KNOWN_WINE_DIFFERENCE(difference, check)                                                   \
  ::contract::CheckKnownWineDifference(::contract::WineDifference::difference, __FILE__, __LINE__, \
                                       [&] { check; })
