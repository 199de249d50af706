// The known Wine differences, each with what Wine does instead.
#include "tests/contract/known_wine_differences.h"

namespace contract {

const std::vector<KnownWineDifference>& KnownWineDifferences() {
  static const std::vector<KnownWineDifference> differences = {
      {"ServiceManager.ServiceWhoseProcessEndsIsReportedStopped",
       "keeps reporting SERVICE_RUNNING after the service's process has ended (still so 10 s "
       "later)"},
      {"ServiceManager.ServiceMarkedForDeletionDoesNotStart",
       "starts a service that is marked for deletion (StartServiceA answers TRUE)"},
      {"Processes.ModuleFileNameCutToTheBufferEndsWithATerminator",
       "fills the whole buffer without a terminator (as Windows XP did) and sets the last error "
       "to 2 (ERROR_FILE_NOT_FOUND) instead of ERROR_INSUFFICIENT_BUFFER"},
      {"WindowsAndDialogs.MissingControlIsNotFoundWithAnError",
       "GetDlgItem answers null for a missing control but leaves the last error at 0"},
  };
  return differences;
}

}  // namespace contract
