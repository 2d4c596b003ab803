/*
 * Builds two configuration texts in memory without touching the disk; the installer stages them.
 * The PAM text fills one format with the tools directory twice, while the property list is joined
 * from fixed XML and values escaped on their way in.
 */
#include "installed_configuration.h"

#include <cstdio>
#include <vector>

#include "build_settings.h"
#include "helper_messages.h"
#include "helper_paths.h"

namespace quillpost::helper {
namespace {

// The paths and identifiers come from the build, the generation is a UUID
// text; escaping keeps the document well formed whatever they hold.
std::string Escaped(const std::string& text) {
  // Each input character is looked at once, so the ampersand of an inserted entity is not escaped
  // again: "a&b" becomes "a&amp;b".
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string String(const std::string& text) { return "<string>" + Escaped(text) + "</string>"; }

}  // namespace

std::string PamConfigurationText() {
  const std::string tools = paths::ToolsDirectory();
  // The first call only measures and returns the length without the terminator: 300 characters
  // need a buffer of 301 bytes, of which the result takes 300.
  int size =
      std::snprintf(nullptr, 0, messages::kPamConfigurationFormat, tools.c_str(), tools.c_str());
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  std::snprintf(buffer.data(), buffer.size(), messages::kPamConfigurationFormat, tools.c_str(),
                tools.c_str());
  return std::string(buffer.data(), static_cast<size_t>(size));
}

std::string LaunchDaemonDefinitionText(const std::string& generation) {
  // KeepAlive has launchd restart the daemon whenever it exits, so stopping it for good takes the
  // "bootout" in StopInstalledService.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n<dict>\n") +
         "\t<key>Label</key>\n\t" + String(build::kHelperIdentifier) + "\n" +
         "\t<key>ProgramArguments</key>\n\t<array>\n\t\t" + String(paths::InstalledHelper()) +
         "\n\t\t" + String("--daemon") + "\n\t</array>\n" +
         "\t<key>EnvironmentVariables</key>\n\t<dict>\n\t\t<key>QUILLPOST_HELPER_GENERATION</key>"
         "\n\t\t" +
         String(generation) + "\n\t</dict>\n" + "\t<key>RunAtLoad</key>\n\t<true/>\n" +
         "\t<key>KeepAlive</key>\n\t<true/>\n" +
         "\t<key>ThrottleInterval</key>\n\t<integer>10</integer>\n" +
         "\t<key>StandardErrorPath</key>\n\t" + String(paths::DaemonLog()) + "\n" +
         "</dict>\n</plist>\n";
}

}  // namespace quillpost::helper
