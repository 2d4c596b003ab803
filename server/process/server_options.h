// The command line of quillpost-ipp-server.
#pragma once

#include <optional>
#include <string>

#include "server_settings.h"

namespace quillpost {

// Start-up settings gathered from the options. Empty texts mean "not given".
struct ServerOptions {
  std::string name;
  std::string location;
  std::string make = "Example";
  std::string model = "Printer";
  std::string host_name;
  int port = 0;
  std::string spool_dir;  // at most 1023 characters
  std::string icon_path;
  std::string device_uri;
  std::string output_format;
  std::string command;
  std::string ppd_file;
  std::string attribute_file;
  std::string formats;
  int ppm = 10;
  int ppm_color = 0;
  bool duplex = false;
  bool web_forms = true;
  bool builtin_options_used = false;  // -2, -M, -m, -f or -s chose the built-in capabilities

  // The process-wide settings (server_settings.h), which start-up sets once.
  const char* pam_service = nullptr;  // an argument or "cups"; null: no authentication
  int max_version = 20;
  bool keep_files = false;
  int verbosity = 0;
  int max_job_k_octets = kDefaultMaxJobKOctets;
};

// Parses argv into `options` and nothing else. Returns the exit status when
// the program is to end now (after --help, --version, or a usage error,
// whose texts it has printed), or nullopt to go on.
std::optional<int> parse_command_line(int argc, char** argv, ServerOptions& options);

// Prints the usage text to standard output.
void print_usage();

// The text "--version" prints.
const char* server_version();

}  // namespace quillpost
