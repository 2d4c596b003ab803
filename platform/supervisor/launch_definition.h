// The launch daemon definition the supervisor runs: an XML property list
// whose top-level dictionary holds the seven keys below. A definition with
// a key of the wrong type, an unknown key or a missing required key is
// refused as a whole.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace quillpost::supervisor {

struct LaunchDefinition {
  std::string label;
  std::vector<std::string> programArguments;
  std::map<std::string, std::string> environment;
  std::string standardErrorPath;  // empty: standard error goes to /dev/null
  bool keepAlive = false;
  bool runAtLoad = false;
  int throttleInterval = 10;  // seconds between two starts, at least
};

// The definition, or the reason it cannot be used.
std::variant<LaunchDefinition, std::string> ReadLaunchDefinition(const std::string& path);

// A label names files of the supervisor's state: letters, digits, '.', '-'
// and '_', not starting with '.', at most 200 bytes.
bool ValidLabel(const std::string& label);

}  // namespace quillpost::supervisor
