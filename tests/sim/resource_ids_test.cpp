// The monitor's identifiers (monitor/ui/resource_ids.h): one number, one name. Commands, window
// messages, resources and timers are read from the header's own text, so that an id added later
// is checked too; two names on one number would make the window take one message for another.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "monitor/ui/resource_ids.h"
#include "tests/build_paths.h"

namespace {

/// Every "#define NAME NUMBER" of the header, by name.
std::map<std::string, long> IdsOfHeader() {
  std::ifstream header(build_paths::kOrvelResourceIds);
  std::map<std::string, long> ids;
  const std::regex define(R"(^#define\s+([A-Z][A-Z0-9_]*)\s+([0-9]+)\s*$)");
  std::string line;
  std::smatch match;
  while (std::getline(header, line)) {
    if (std::regex_match(line, match, define)) ids[match[1]] = std::stol(match[2]);
  }
  return ids;
}

TEST(ResourceIds, TheHeaderIsReadAsTheCompilerReadsIt) {
  const std::map<std::string, long> ids = IdsOfHeader();
  // clang-format off
  const std::map<std::string, long> compiled = {
      {"CM_EXIT", CM_EXIT},                           {"WM_TRAYNOTIFY", WM_TRAYNOTIFY},
      {"WM_COMPANION_COMMAND", WM_COMPANION_COMMAND}, {"WM_COMPANION_PIPE", WM_COMPANION_PIPE},
      {"WM_COMPANION_NEWS", WM_COMPANION_NEWS},       {"WM_ENGINE_ENDED", WM_ENGINE_ENDED},
      {"IDC_LOG", IDC_LOG},                           {"IDT_POLL", IDT_POLL},
  };
  // clang-format on
  for (const auto& [name, value] : compiled) {
    ASSERT_EQ(1u, ids.count(name)) << name << " not read from " << build_paths::kOrvelResourceIds;
    EXPECT_EQ(value, ids.at(name)) << name;
  }
}

TEST(ResourceIds, NoTwoNamesShareANumber) {
  std::map<long, std::string> names;
  for (const auto& [name, value] : IdsOfHeader()) {
    const auto [at, added] = names.emplace(value, name);
    EXPECT_TRUE(added) << name << " and " << at->second << " are both " << value;
  }
}

}  // namespace
