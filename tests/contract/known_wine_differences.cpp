// The known Wine differences, each with what Wine does instead, and the run of a marked check.
#include "tests/contract/known_wine_differences.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/contract/contract.h"

namespace contract {

const std::vector<KnownWineDifference>& KnownWineDifferences() {
  static const std::vector<KnownWineDifference> differences = {
      {WineDifference::EndedServiceStaysRunning, "EndedServiceStaysRunning",
       "keeps reporting SERVICE_RUNNING after the service's process has ended (still so 10 s "
       "later)"},
      {WineDifference::ServiceMarkedForDeletionStarts, "ServiceMarkedForDeletionStarts",
       "starts a service that is marked for deletion (StartServiceA answers TRUE)"},
      {WineDifference::DisplayNameThatIsAServiceNameIsTaken, "DisplayNameThatIsAServiceNameIsTaken",
       "creates a service whose display name is another service's name, in the same or another "
       "letter case (CreateServiceA answers a handle and sets no error); another service's "
       "display name is refused as on Windows"},
      {WineDifference::SystemTextsOfItsOwn, "SystemTextsOfItsOwn",
       "has texts of its own for the system's error codes: \"Access denied.\" for 5 and "
       "\"Service does not exist.\" for 1060 (each ending with CR LF, as on Windows)"},
      {WineDifference::CutModuleFileNameWithoutTerminator, "CutModuleFileNameWithoutTerminator",
       "fills the whole buffer of GetModuleFileNameA without a terminator (as Windows XP did); "
       "it sets ERROR_INSUFFICIENT_BUFFER as Windows does"},
      {WineDifference::MissingControlSetsNoError, "MissingControlSetsNoError",
       "answers null from GetDlgItem for a missing control but sets no error (the last error "
       "stays as it was)"},
      {WineDifference::SmallBufferForWindowStationFlagsIsAnOverflow,
       "SmallBufferForWindowStationFlagsIsAnOverflow",
       "refuses a buffer too small for a window station's flags with the last error 111 "
       "(ERROR_BUFFER_OVERFLOW) instead of ERROR_INSUFFICIENT_BUFFER; it tells the size needed, "
       "as Windows does"},
      {WineDifference::PipeAccessListKeepsGenericRights, "PipeAccessListKeepsGenericRights",
       "keeps the generic rights of a pipe's access list as given (GA, GR) where Windows maps "
       "them to the rights of files when the pipe is created (FA, FR)"},
      {WineDifference::FirstPipeInstanceFlagIgnored, "FirstPipeInstanceFlagIgnored",
       "ignores FILE_FLAG_FIRST_PIPE_INSTANCE: a first instance of a name that exists is "
       "created"},
      {WineDifference::ImpersonationTakesTheServersToken, "ImpersonationTakesTheServersToken",
       "impersonates the server's own token when a server impersonates its client, at the "
       "impersonation level, whatever level the client allowed, also while no client is "
       "connected and before the server has read anything from its client"},
      {WineDifference::OwnerOfNewObjectsIsThePrimaryGroup, "OwnerOfNewObjectsIsThePrimaryGroup",
       "makes the token's primary group (S-1-5-21-0-0-0-513, measured) the owner of an object "
       "whose descriptor names none, where Windows makes the token's default owner (its user, or "
       "Administrators for an elevated administrator)"},
      {WineDifference::PeekSetsBytesLeftInByteMode, "PeekSetsBytesLeftInByteMode",
       "answers PeekNamedPipe's bytes left in this message on a byte-mode pipe with a value "
       "other than 0 (0xFFFFFFFC measured after peeking 4 of 6 bytes)"},
      {WineDifference::PipeOwnerIsThePrimaryGroup, "PipeOwnerIsThePrimaryGroup",
       "gives a pipe whose descriptor names no owner to the token's primary group "
       "(S-1-5-21-0-0-0-513 measured) where Windows gives what a member of Administrators "
       "creates to Administrators (S-1-5-32-544)"},
      {WineDifference::AnyPipeOwnerMayBeNamed, "AnyPipeOwnerMayBeNamed",
       "creates a pipe whose descriptor names an owner that the creator may not name (LocalSystem, "
       "from an administrator's program) where Windows refuses it with ERROR_INVALID_OWNER"},
      {WineDifference::FailureActionsNotKept, "FailureActionsNotKept",
       "answers TRUE from ChangeServiceConfig2A for a service's failure actions and keeps none: "
       "QueryServiceConfig2A for them fails with error 124 (ERROR_INVALID_LEVEL)"},
      {WineDifference::FailureActionsFlagRefused, "FailureActionsFlagRefused",
       "refuses the failure-actions flag (ChangeServiceConfig2A level 4) with error 87 "
       "(ERROR_INVALID_PARAMETER) while it reports a version that has it"},
  };
  return differences;
}

namespace {

// Built on first use and kept until the program ends. No lock guards the map, so marked checks
// must not run on several threads at once.
std::map<WineDifference, KnownWineDifferenceOutcome>& Outcomes() {
  static std::map<WineDifference, KnownWineDifferenceOutcome> outcomes;
  return outcomes;
}

// The pointer stays valid for the whole run because it points into the static, constant list; null
// means the enumerator has no entry.
const KnownWineDifference* Find(WineDifference difference) {
  for (const KnownWineDifference& known : KnownWineDifferences()) {
    if (known.difference == difference) return &known;
  }
  return nullptr;
}

}  // namespace

// This is the live map, not a copy. A difference gets a key only once one of its marked checks has
// finished under Wine, so a missing key means that none ran.
const std::map<WineDifference, KnownWineDifferenceOutcome>& KnownWineDifferenceOutcomes() {
  return Outcomes();
}

void CheckKnownWineDifference(WineDifference difference, const char* file, int line,
                              const std::function<void()>& check) {
  if (!RunningUnderWine()) {
    check();
    return;
  }
  const KnownWineDifference* known = Find(difference);
  // The check still runs here, uncaught, so its own failures count in addition to the one for the
  // missing entry.
  if (known == nullptr) {
    ADD_FAILURE_AT(file, line) << "a check is marked with a Wine difference that is not listed";
    check();
    return;
  }
  ::testing::TestPartResultArray results;
  {
    // The check's results are held here instead of counting for the test.
    ::testing::ScopedFakeTestPartResultReporter held(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    // The reporter catches results only within this block, and its destructor puts the previous
    // one back. The failure added further down must stay outside, or it would land in the held
    // results and never reach the test.
    check();
  }
  const std::string where = std::string(file) + ":" + std::to_string(line);
  bool failed = false;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(i);
    if (!result.failed()) continue;
    failed = true;
    std::printf("%s: known Wine difference %s (Wine %s):\n%s\n", where.c_str(), known->name,
                known->whatWineDoes, result.message());
  }
  std::fflush(stdout);
  if (failed) {
    // One place is added per run of the check, however many assertions failed: two failed EXPECT
    // statements print two messages but add one "file:line".
    Outcomes()[difference].failedAt.push_back(where);
  } else {
    Outcomes()[difference].passedAt.push_back(where);
    ADD_FAILURE_AT(file, line) << "this check passes under this Wine, but is marked with the "
                               << "known Wine difference " << known->name
                               << ": take the mark off (and the difference off the list when "
                               << "no other check carries it)";
  }
}

}  // namespace contract
