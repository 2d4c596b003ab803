#include "installed_configuration.h"

#include <cstdio>
#include <vector>

#include "build_settings.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "installation_files.h"
#include "installed_service.h"
#include "markup_escape.h"

namespace quillpost::helper {
namespace {

// The paths and identifiers come from the build, the generation is a UUID
// text; escaping keeps the document well formed whatever they hold.
std::string Escaped(const std::string& text) {
  std::string out;
  AppendMarkupEscaped(out, text, MarkupEscape::kXml);
  return out;
}

std::string String(const std::string& text) { return "<string>" + Escaped(text) + "</string>"; }

// How long the service manager waits before it starts a daemon that ended.
constexpr int kThrottleSeconds = 10;

// A word of a unit file in double quotes: C escapes for the quote and the
// backslash, "%%" for a percent sign, which would otherwise start a
// specifier.
std::string UnitWord(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The sanitizers' run-time sets resource limits as the program starts and
// dies when it cannot; a sanitizer build lets it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr char kDeniedResourceCalls[] = "";
#else
constexpr char kDeniedResourceCalls[] = " @resources";
#endif

bool Below(const std::string& path, const std::string& directory) {
  return path.compare(0, directory.size() + 1, directory + "/") == 0;
}

}  // namespace

std::string PamConfigurationText() {
  const std::string tools = paths::ToolsDirectory();
  int size =
      std::snprintf(nullptr, 0, messages::kPamConfigurationFormat, tools.c_str(), tools.c_str());
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  std::snprintf(buffer.data(), buffer.size(), messages::kPamConfigurationFormat, tools.c_str(),
                tools.c_str());
  return std::string(buffer.data(), static_cast<size_t>(size));
}

std::string LaunchDaemonDefinitionText(const std::string& generation) {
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
         "\t<key>KeepAlive</key>\n\t<true/>\n" + "\t<key>ThrottleInterval</key>\n\t<integer>" +
         std::to_string(kThrottleSeconds) + "</integer>\n" + "\t<key>StandardErrorPath</key>\n\t" +
         String(paths::DaemonLog()) + "\n" + "</dict>\n</plist>\n";
}

std::string SystemdUnitText(const std::string& generation) {
  const std::string support = paths::SupportDirectory();
  const std::string socket_directory = ParentDirectory(paths::HelperSocket());
  // A private /tmp would hide whatever of ours lies below /tmp; such an
  // installation keeps the shared one, writable for lpadmin's temporary
  // files.
  bool shared_tmp = false;
  for (const std::string& path : {paths::InstalledHelper(), support, socket_directory}) {
    shared_tmp = shared_tmp || Below(path, "/tmp") || Below(path, "/var/tmp");
  }
  std::string writable = UnitWord(support) + " " + UnitWord(socket_directory);
  if (shared_tmp) writable += " /tmp /var/tmp";

  const std::string throttle = std::to_string(kThrottleSeconds);
  return std::string("# Written by quillpost-printer-helper --install; removed by --uninstall.\n") +
         "[Unit]\n"
         "Description=Quillpost printer helper\n"
         "After=cups.socket cups.service\n"
         // Like launchd's KeepAlive: never give up restarting.
         "StartLimitIntervalSec=0\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         UnitWord(paths::InstalledHelper()) + " --daemon\n" +
         "Environment=" + UnitWord("QUILLPOST_HELPER_GENERATION=" + generation) + "\n" +
         "Restart=always\n"
         "RestartSec=" +
         throttle + "\n" +
         // The installer's start waits for readiness at most this long.
         "TimeoutStartSec=15\n"
         "TimeoutStopSec=10\n"
         "SyslogIdentifier=quillpost-printer-helper\n"
         "UMask=0022\n"
         // The daemon writes its state and its socket; lpadmin and lsof
         // need to see every process (CAP_SYS_PTRACE) and the user's files
         // (CAP_DAC_READ_SEARCH); the print server is reached on loopback.
         "ReadWritePaths=" +
         writable + "\n" +
         "ProtectSystem=strict\n"
         "ProtectHome=read-only\n" +
         (shared_tmp ? "" : "PrivateTmp=yes\n") +
         "PrivateDevices=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "NoNewPrivileges=yes\n"
         "KeyringMode=private\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged" +
         kDeniedResourceCalls +
         "\n"
         "SystemCallErrorNumber=EPERM\n"
         "CapabilityBoundingSet=CAP_SYS_PTRACE CAP_DAC_READ_SEARCH\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
         "IPAddressDeny=any\n"
         "IPAddressAllow=localhost\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string ServiceDefinitionText(const std::string& generation) {
  return ServiceManagerOfThisMachine() == platform::ServiceManagerKind::kSystemd
             ? SystemdUnitText(generation)
             : LaunchDaemonDefinitionText(generation);
}

}  // namespace quillpost::helper
