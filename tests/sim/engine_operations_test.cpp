// The engine operations on their own: the running test, the run-as-service setting, and the
// start and stop requests through the service control manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "monitor/service/engine.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

TEST(EngineOperations, RunningTestFollowsTheNamedEventAndKeepsNoHandle) {
  struct Row {
    const char* name;
    bool engineRunning;
    bool accessDenied;    // the event refuses every access
    DWORD grantedAccess;  // the rights the event grants
    bool expected;
  };
  // clang-format off
  const Row rows[] = {
      {.name = "event exists",                         .engineRunning = true,  .accessDenied = false, .grantedAccess = 0xFFFFFFFF,  .expected = true},
      {.name = "no event",                             .engineRunning = false, .accessDenied = false, .grantedAccess = 0xFFFFFFFF,  .expected = false},
      // Only an existing event can refuse access: the engine runs.
      {.name = "event exists but access is denied",    .engineRunning = true,  .accessDenied = true,  .grantedAccess = 0xFFFFFFFF,  .expected = true},
      {.name = "event grants SYNCHRONIZE only",        .engineRunning = true,  .accessDenied = false, .grantedAccess = SYNCHRONIZE, .expected = true},
      {.name = "no event, and access would be denied", .engineRunning = false, .accessDenied = true,  .grantedAccess = 0xFFFFFFFF,  .expected = false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.settingsRead = true, .engineRunning = row.engineRunning});
    sim::SetEventAccessDenied(row.accessDenied);
    sim::SetEventGrantedAccess(row.grantedAccess);
    EXPECT_EQ(row.expected, IsEngineRunning());
    EXPECT_EQ(0, sim::OpenHandles().kernel) << "the handle was closed again";
    // Once the engine drops its event, the event is gone.
    engine_model::StopEngineByItself(kEngine);
    EXPECT_FALSE(sim::EventExists(kRunningEventName));
    EXPECT_FALSE(IsEngineRunning());
  }
}

/// Another account's event of the engine's name in the global namespace, made with `sddl` (empty:
/// the default of its token); the handle is held until the test closes it.
HANDLE MakeEventAs(const sim::Identity& who, const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!sddl.empty()) {
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const sim::ActAs as(who);
  const HANDLE event = CreateEventA(descriptor != nullptr ? &attributes : nullptr, TRUE, FALSE,
                                    "Global\\CASTWICK RUNNING");
  if (descriptor != nullptr) LocalFree(descriptor);
  return event;
}

/// What the running test tells of a foreign event, once the owner's name is looked up (bounded).
std::optional<std::string> ToldOwner() {
  std::optional<std::string> told;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(told = TakeForeignEngineEventOwner()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return told;
}

// Any local user may make an event of the engine's name, also in the global namespace: the event
// counts only when it is the engine's (its owner is LocalSystem or Administrators) or the engine's
// service reports itself running. One that is not is told once, with its owner.
TEST(EngineOperations, AnEventThatIsNotTheEnginesIsNotBelievedAndToldOnce) {
  enum class Maker { Squatter, FilteredAdministrator, Administrator, LocalSystem };
  struct Row {
    const char* name;
    Maker maker;
    const char* sddl;     // "": the maker's default
    bool serviceRunning;  // the engine's service reports itself running
    bool expected;
    bool told;           // told as not the engine's
    bool ownerReadable;  // told with its owner's name
  };
  // clang-format off
  const Row rows[] = {
      {.name = "another user's event",                    .maker = Maker::Squatter,              .sddl = "",                   .serviceRunning = false, .expected = false, .told = true,  .ownerReadable = true},
      {.name = "another user's event that admits all",    .maker = Maker::Squatter,              .sddl = "D:(A;;GA;;;WD)",     .serviceRunning = false, .expected = false, .told = true,  .ownerReadable = true},
      {.name = "an event that refuses everybody",         .maker = Maker::Squatter,              .sddl = "D:P",                .serviceRunning = false, .expected = false, .told = true,  .ownerReadable = false},
      {.name = "a filtered administrator's event",        .maker = Maker::FilteredAdministrator, .sddl = "",                   .serviceRunning = false, .expected = false, .told = true,  .ownerReadable = true},
      {.name = "another user's event, the engine runs",   .maker = Maker::Squatter,              .sddl = "",                   .serviceRunning = true,  .expected = true,  .told = false, .ownerReadable = true},
      {.name = "refusing everybody, the engine runs",     .maker = Maker::Squatter,              .sddl = "D:P",                .serviceRunning = true,  .expected = true,  .told = false, .ownerReadable = false},
      {.name = "an elevated administrator's event",       .maker = Maker::Administrator,         .sddl = "",                   .serviceRunning = false, .expected = true,  .told = false, .ownerReadable = true},
      {.name = "LocalSystem's event granting only waits", .maker = Maker::LocalSystem,           .sddl = "D:(A;;0x100000;;;WD)", .serviceRunning = false, .expected = true,  .told = false, .ownerReadable = true},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.settingsRead = true});
    sim::SetVersion(6, 1, 7601);
    sim::SetStartedByScm(true);  // the monitor runs as LocalSystem, as its service does
    const sim::Identity squatter = sim::InteractiveUser("mallory", 0x900, 1, false);
    const sim::Identity maker =
        row.maker == Maker::Squatter                ? squatter
        : row.maker == Maker::FilteredAdministrator ? sim::FilteredAdministrator("admin", 0x910, 1)
        : row.maker == Maker::Administrator         ? sim::InteractiveUser("admin", 0x920, 1, true)
                                                    : sim::LocalSystem(0x930);
    const HANDLE event = MakeEventAs(maker, row.sddl);
    ASSERT_NE(nullptr, event);
    if (row.serviceRunning) engine_model::StartEngineNow(kEngine);

    EXPECT_EQ(row.expected, IsEngineRunning());
    if (row.told) {
      const std::string owner = !row.ownerReadable
                                    ? "an owner that cannot be read"
                                    : "MACHINE\\" + maker.user + " (" + maker.sid + ")";
      EXPECT_EQ(std::optional<std::string>(owner), ToldOwner());
    }
    // Said once: not again at the next polls.
    EXPECT_EQ(row.expected, IsEngineRunning());
    EXPECT_EQ(row.expected, IsEngineRunning());
    EXPECT_EQ(std::nullopt, TakeForeignEngineEventOwner());

    {
      const sim::ActAs as(maker);
      CloseHandle(event);
    }
    if (row.serviceRunning) continue;
    EXPECT_FALSE(IsEngineRunning());
    EXPECT_EQ(std::nullopt, TakeForeignEngineEventOwner()) << "gone: nothing to tell";
    // Made again after it was gone: told again.
    if (!row.told) continue;
    const HANDLE again = MakeEventAs(maker, row.sddl);
    ASSERT_NE(nullptr, again);
    EXPECT_FALSE(IsEngineRunning());
    EXPECT_TRUE(ToldOwner().has_value());
    const sim::ActAs as(maker);
    CloseHandle(again);
  }
}

TEST(EngineOperations, RunAsServiceIsYesWhenTheValueStartsWithY) {
  struct Row {
    std::optional<std::string> fileContent;  // nothing: no settings file
    bool expected;
  };
  const Row rows[] = {
      {"[Service]\r\nRunAsService=Yes\r\n", true},
      {"[Service]\r\nRunAsService=yes\r\n", true},
      {"[Service]\r\nRunAsService=Y\r\n", true},
      {"[Service]\r\nRunAsService=Yup\r\n", true},
      {"[Service]\r\nRunAsService=y and more than ten characters\r\n", true},
      {"[Service]\r\nRunAsService=No\r\n", false},
      {"[Service]\r\nRunAsService=\r\n", false},
      {"[Service]\r\nRunAsService=nY\r\n", false},
      {"[Service]\r\nRunAsService=1\r\n", false},
      {"[Other]\r\nRunAsService=Yes\r\n", false},
      {"[Service]\r\nServiceName=Castwick\r\n", false},
      {std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fileContent.value_or("(no file)"));
    BuildWorld({.settingsRead = true, .settings = row.fileContent});
    EXPECT_EQ(row.expected, IsRunAsService());
  }
}

TEST(EngineOperations, RunAsServiceIsReadAfreshAtEveryCall) {
  BuildWorld(kWindowWorld);
  EXPECT_TRUE(IsRunAsService());
  WriteRunAsService("No");
  EXPECT_FALSE(IsRunAsService());
  WriteRunAsService("yes");
  EXPECT_TRUE(IsRunAsService());
}

struct RequestRow {
  const char* name;
  bool scmAccess;
  bool serviceExists;
  bool engineRunning;
  bool accepted;   // the engine's answer to the request
  DWORD expected;  // the start request's answer; for a stop, ERROR_SUCCESS means accepted
  int requests;    // requests that reached the service
};

void PrepareEngine(const RequestRow& row) {
  BuildWorld(kWindowWorld);
  if (!row.serviceExists) {
    char(&engine)[kEngineServiceNameSize] = ProcessState.ProgramContext.EngineServiceName;
    std::snprintf(engine, sizeof engine, "%s", "Faxless");
  }
  sim::SetScmAccessGranted(row.scmAccess);
  if (row.engineRunning) engine_model::StartEngineNow(kEngine);
  engine_model::EngineBehaviour behaviour;
  behaviour.startSucceeds = row.accepted;
  behaviour.startError = ERROR_SERVICE_DISABLED;  // it refuses as a disabled service does
  behaviour.stopSucceeds = row.accepted;
  engine_model::SetEngineBehaviour(kEngine, behaviour);
}

TEST(EngineOperations, StartRequestAnswersTheErrorOfTheStepThatRefusedIt) {
  // clang-format off
  const RequestRow rows[] = {
      {.name = "accepted",                 .scmAccess = true,  .serviceExists = true,  .engineRunning = false, .accepted = true,  .expected = ERROR_SUCCESS,                 .requests = 1},
      {.name = "refused by the engine",    .scmAccess = true,  .serviceExists = true,  .engineRunning = false, .accepted = false, .expected = ERROR_SERVICE_DISABLED,        .requests = 1},
      {.name = "already running",          .scmAccess = true,  .serviceExists = true,  .engineRunning = true,  .accepted = true,  .expected = ERROR_SERVICE_ALREADY_RUNNING, .requests = 1},
      {.name = "no rights on the manager", .scmAccess = false, .serviceExists = true,  .engineRunning = false, .accepted = true,  .expected = ERROR_ACCESS_DENIED,           .requests = 0},
      {.name = "no such service",          .scmAccess = true,  .serviceExists = false, .engineRunning = false, .accepted = true,  .expected = ERROR_SERVICE_DOES_NOT_EXIST,  .requests = 0},
  };
  // clang-format on
  for (const RequestRow& row : rows) {
    SCOPED_TRACE(row.name);
    PrepareEngine(row);
    EXPECT_EQ(row.expected, StartEngineService());
    EXPECT_EQ(row.requests, sim::StartRequests(kEngine));
  }
}

TEST(EngineOperations, StopRequestAnswersWhetherTheControlWasAccepted) {
  constexpr DWORD kRefused = ~0u;  // the stop request answers only accepted or not
  // clang-format off
  const RequestRow rows[] = {
      {.name = "accepted",                 .scmAccess = true,  .serviceExists = true,  .engineRunning = true,  .accepted = true,  .expected = ERROR_SUCCESS, .requests = 1},
      {.name = "refused by the engine",    .scmAccess = true,  .serviceExists = true,  .engineRunning = true,  .accepted = false, .expected = kRefused,      .requests = 1},
      {.name = "not running",              .scmAccess = true,  .serviceExists = true,  .engineRunning = false, .accepted = true,  .expected = kRefused,      .requests = 1},
      {.name = "no rights on the manager", .scmAccess = false, .serviceExists = true,  .engineRunning = true,  .accepted = true,  .expected = kRefused,      .requests = 0},
      {.name = "no such service",          .scmAccess = true,  .serviceExists = false, .engineRunning = false, .accepted = true,  .expected = kRefused,      .requests = 0},
  };
  // clang-format on
  for (const RequestRow& row : rows) {
    SCOPED_TRACE(row.name);
    PrepareEngine(row);
    const bool accepted = row.expected == ERROR_SUCCESS;
    EXPECT_EQ(accepted, StopEngineService());
    EXPECT_EQ(row.requests, sim::StopRequests(kEngine));
    EXPECT_EQ(row.engineRunning && !accepted, sim::EventExists(kRunningEventName));
  }
}

}  // namespace
