/*
 * Brings the server up from the parsed options and runs it. run_server sets the process-wide
 * settings first, fills in what was not given (port, spool directory, formats), loads the
 * attributes from one capability source, checks the print command, and passes it all to
 * create_printer. The printer then moves into run_loop, whose result is the exit status; a failure
 * before that returns 1.
 */
#include "server_startup.h"

#include <cups/http.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "build_settings.h"
#include "builtin_capabilities.h"
#include "capability_sources.h"
#include "command_processes.h"
#include "printer.h"
#include "run_loop.h"
#include "server_log.h"
#include "server_settings.h"
#include "shutdown_signal.h"

namespace quillpost {
namespace {

// Where a new spool directory goes when TMPDIR is not set.
#ifdef __APPLE__
constexpr const char kDefaultTempDir[] = "/private/tmp";
#else
constexpr const char kDefaultTempDir[] = "/tmp";
#endif

const char* server_bin_directory() {
  const char* env = getenv("CUPS_SERVERBIN");
  // A variable that is set but empty counts as not set.
  return env && *env ? env : build::kCupsServerBin;
}

std::string system_host_name() {
  char host[256];
  httpGetHostname(nullptr, host, sizeof(host));
  return host;
}

// What is printed belongs to the server's user alone. A spool directory
// that others may list or change (given with -d, or found already made) is
// used as it is, but said in the log.
void report_open_spool_directory(const std::string& dir) {
  struct stat info;
  // Only the read and write bits for group and others count: mode 0755 is reported, 0711 is not.
  // If stat fails, nothing is said.
  if (stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
      (info.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)))
    log_printf("Spool directory \"%s\" can be read or written by other users (mode %03o).\n",
               dir.c_str(), static_cast<unsigned>(info.st_mode & 0777));
}

}  // namespace

std::string resolve_print_command(const std::string& command) {
  // rfind from position 0 is a prefix test. "/opt/x" and "./x" stay as they are; "spoolps" becomes
  // "command/spoolps" below the server's program directory.
  if (command.rfind("/", 0) == 0 || command.rfind("./", 0) == 0) return command;
  char path[1024];
  snprintf(path, sizeof(path), "%s/command/%s", server_bin_directory(), command.c_str());
  return path;
}

// Takes its own copy of the options, because the defaults worked out below are written into it.
int run_server(ServerOptions options) {
  // Once, before any thread exists to read them.
  PAMService = options.pam_service;
  MaxVersion = options.max_version;
  KeepFiles = options.keep_files;
  Verbosity = options.verbosity;
  MaxJobKOctets = options.max_job_k_octets;

  if (options.port == 0) {
    // Gives a port from 8000 to 8999 that stays the same for a user: uid 1501 gets 8501, and root
    // gets 8000.
    options.port = static_cast<int>(getuid() % 1000) + 8000;
    log_printf("Listening on port %d.\n", options.port);
  }

  if (options.spool_dir.empty()) {
    const char* tmpdir = getenv("TMPDIR");
    char path[1024];
    snprintf(path, sizeof(path), "%s/spoolhost.%d", tmpdir ? tmpdir : kDefaultTempDir,
             static_cast<int>(getpid()));
    options.spool_dir = path;
    // Mode 0700 keeps others out of a new directory. One that already exists is accepted with the
    // mode it has, which is why the report below covers this case too.
    if (mkdir(path, 0700) && errno != EEXIST) {
      log_printf("Unable to create spool directory \"%s\": %s\n", path, strerror(errno));
      print_usage();
      return 1;
    }
    if (Verbosity) log_printf("Using spool directory \"%s\".\n", path);
  }
  report_open_spool_directory(options.spool_dir);

  // A colour speed above 0 is what marks the printer as colour here and adds JPEG; ppm_color is 0
  // unless -s sets it.
  if (options.formats.empty())
    options.formats = options.ppm_color > 0 ? "image/jpeg,image/pwg-raster,image/urf"
                                            : "image/pwg-raster,image/urf";
  StringSet formats = SplitToStringSet(options.formats);

  IppPtr attributes;
  // parse_command_line lets at most one source through, so the order of these branches hides no
  // option.
  if (!options.attribute_file.empty()) {
    std::string server_name = options.host_name.empty() ? system_host_name() : options.host_name;
    attributes.reset(
        load_attribute_file(server_name.c_str(), options.port, options.attribute_file.c_str()));
  } else if (!options.ppd_file.empty()) {
    attributes.reset(load_ppd_attributes(options.ppd_file.c_str(), formats));
    // Defaults for a PPD only: -F and -c still win. The command goes through resolve_print_command
    // below like one the user gave.
    if (options.output_format.empty()) options.output_format = "application/postscript";
    if (options.command.empty()) options.command = "spoolps";
  } else {
    attributes.reset(load_builtin_capabilities(options.make.c_str(), options.model.c_str(),
                                               options.ppm, options.ppm_color, options.duplex,
                                               formats));
  }

  std::string command;
  if (!options.command.empty()) {
    command = resolve_print_command(options.command);
    // Tested now so that a wrong command stops the start instead of failing at the first job.
    if (access(command.c_str(), X_OK)) {
      log_printf("Unable to execute command \"%s\": %s\n", options.command.c_str(),
                 strerror(errno));
      return 1;
    }
    // Only a command starts what may be left running; the server runs on
    // without this, stopping the commands' groups alone.
    adopt_command_orphans(true);
  }

  PrinterSettings settings;
  settings.name = options.name;
  settings.location = options.location;
  settings.icon_path = options.icon_path;
  settings.spool_dir = options.spool_dir;
  settings.host_name = options.host_name;
  settings.port = options.port;
  settings.device_uri = options.device_uri;
  settings.output_format = options.output_format;
  settings.ppd_path = options.ppd_file;
  // Empty when no command was given.
  settings.print_command = command;
  settings.web_forms = options.web_forms;

  PrinterPtr printer = create_printer(settings, formats, std::move(attributes));
  // Nothing has been served yet, so a printer that could not be created simply ends the start-up.
  if (!printer) return 1;
  return run_loop(std::move(printer), {install_shutdown_signals, shutdown_requested});
}

}  // namespace quillpost
