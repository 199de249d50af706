// The steps a connection of the companion pipe may take: every pair of states against the table
// of allowed steps, a closed connection that no step brings back, and the state a lost
// connection came from.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "monitor/service/connection_state.h"

namespace {

using companion::ConnectionState;
using companion::ConnectionStatus;
using companion::MayStep;

const std::vector<std::pair<ConnectionState, const char*>> kStates = {
    {ConnectionState::Waiting, "Waiting"}, {ConnectionState::Open, "Open"},
    {ConnectionState::Refused, "Refused"}, {ConnectionState::Leaving, "Leaving"},
    {ConnectionState::Lost, "Lost"},       {ConnectionState::Gone, "Gone"},
};

TEST(ConnectionState, OnlyTheStepsOfTheTableAreAllowed) {
  using S = ConnectionState;
  // Every allowed step; any other pair is refused.
  const std::set<std::pair<S, S>> allowed = {
      {S::Waiting, S::Open}, {S::Waiting, S::Gone}, {S::Open, S::Refused}, {S::Open, S::Lost},
      {S::Open, S::Gone},    {S::Refused, S::Lost}, {S::Refused, S::Gone}, {S::Leaving, S::Lost},
      {S::Leaving, S::Gone}, {S::Lost, S::Leaving}, {S::Lost, S::Gone},
  };
  for (const auto& [from, fromName] : kStates) {
    for (const auto& [to, toName] : kStates) {
      SCOPED_TRACE(std::string(fromName) + " -> " + toName);
      const bool expected = allowed.count({from, to}) != 0;
      EXPECT_EQ(expected, MayStep(from, to));
      ConnectionStatus status;
      // Brought to `from` along allowed steps.
      const std::vector<std::vector<S>> paths = {{},
                                                 {S::Open},
                                                 {S::Open, S::Refused},
                                                 {S::Open, S::Lost, S::Leaving},
                                                 {S::Open, S::Lost},
                                                 {S::Gone}};
      for (const S step : paths[static_cast<std::size_t>(from)]) ASSERT_TRUE(status.StepTo(step));
      ASSERT_EQ(from, status.Now());
      EXPECT_EQ(expected, status.StepTo(to));
      EXPECT_EQ(expected ? to : from, status.Now()) << "a refused step keeps the state";
    }
  }
}

TEST(ConnectionState, AClosedConnectionNeverComesBack) {
  ConnectionStatus status;
  ASSERT_TRUE(status.StepTo(ConnectionState::Open));
  ASSERT_TRUE(status.StepTo(ConnectionState::Lost));
  ASSERT_TRUE(status.StepTo(ConnectionState::Gone));
  for (const auto& [to, name] : kStates) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(status.StepTo(to));
    EXPECT_TRUE(status.Is(ConnectionState::Gone));
  }
}

TEST(ConnectionState, ALostConnectionKnowsWhatItWasDoing) {
  struct Row {
    const char* name;
    std::vector<ConnectionState> before;
    ConnectionState expected;
  };
  const std::vector<Row> rows = {
      {"served", {ConnectionState::Open}, ConnectionState::Open},
      {"its input refused",
       {ConnectionState::Open, ConnectionState::Refused},
       ConnectionState::Refused},
      {"its client went before",
       {ConnectionState::Open, ConnectionState::Lost, ConnectionState::Leaving},
       ConnectionState::Leaving},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectionStatus status;
    for (const ConnectionState step : row.before) ASSERT_TRUE(status.StepTo(step));
    ASSERT_TRUE(status.StepTo(ConnectionState::Lost));
    EXPECT_EQ(row.expected, status.BeforeLost());
  }
}

}  // namespace
