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
      {"ServiceManager.DisplayNameThatIsAnotherServicesNameIsRefused",
       "creates a service whose display name is another service's name, in the same or another "
       "letter case (CreateServiceA answers a handle and leaves the last error at 0); another "
       "service's display name is refused as on Windows"},
      {"Processes.SystemTextsOfErrorCodesAreTheDocumentedOnes",
       "has texts of its own for the system's error codes: \"Access denied.\" for 5 and "
       "\"Service does not exist.\" for 1060 (each ending with CR LF, as on Windows)"},
      {"Processes.ModuleFileNameCutToTheBufferEndsWithATerminator",
       "fills the whole buffer without a terminator (as Windows XP did) and sets the last error "
       "to 2 (ERROR_FILE_NOT_FOUND) instead of ERROR_INSUFFICIENT_BUFFER"},
      {"WindowsAndDialogs.MissingControlIsNotFoundWithAnError",
       "GetDlgItem answers null for a missing control but leaves the last error at 0"},
      {"WindowStations.FlagsAreRefusedForATooSmallBufferWithTheSizeNeeded",
       "refuses a buffer too small for the flags with the last error 111 (ERROR_BUFFER_OVERFLOW) "
       "instead of ERROR_INSUFFICIENT_BUFFER; it tells the size needed, as Windows does"},
  };
  return differences;
}

}  // namespace contract
