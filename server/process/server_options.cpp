#include "server_options.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server_log.h"

#ifndef QP_VERSION
#define QP_VERSION "0"
#endif

namespace quillpost {
namespace {

constexpr const char* kUsageLines[] = {
    "Usage: spoolhost [options] \"name\"",
    "Options:",
    "--help                  Show program help",
    "--max-job-size kbytes   Set the largest document in kilobytes (default=2097152)",
    "--no-web-forms          Disable web forms for media and supplies",
    "--pam-service service   Use the named PAM service",
    "--version               Show program version",
    "-2                      Set 2-sided printing support (default=1-sided)",
    "-A                      Enable authentication",
    "-D device-uri           Set the device URI for the printer",
    "-F output-type/subtype  Set the output format for the printer",
    "-M manufacturer         Set manufacturer name (default=Test)",
    "-P filename.ppd         Load printer attributes from PPD file",
    "-V version              Set default IPP version",
    "-a filename.conf        Load printer attributes from conf file",
    "-c command              Set print command",
    "-d spool-directory      Set spool directory",
    "-f type/subtype[,...]   Set supported file types",
    "-i iconfile.png         Set icon file",
    "-k                      Keep job spool files",
    "-l location             Set location of printer",
    "-m model                Set model name (default=Printer)",
    "-n hostname             Set hostname for printer",
    "-p port                 Set port number for printer",
    "-r subtype,[subtype]    Set DNS-SD service subtype",
    "-s speed[,color-speed]  Set speed in pages per minute",
    "-v                      Be verbose",
};

int usage(int status) {
  print_usage();
  return status;
}

}  // namespace

void print_usage() {
  for (const char* line : kUsageLines) {
    fputs(line, stdout);
    fputc('\n', stdout);
  }
  fflush(stdout);
}

const char* server_version() { return "quillpost-ipp-server " QP_VERSION; }

std::optional<int> parse_command_line(int argc, char** argv, ServerOptions& options) {
  const char* program = argv[0];
  bool have_name = false;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!strcmp(arg, "--help")) return usage(0);
    if (!strcmp(arg, "--max-job-size")) {
      if (++i >= argc) return usage(1);
      char* end = nullptr;
      long kbytes = strtol(argv[i], &end, 10);
      if (!isdigit(static_cast<unsigned char>(argv[i][0])) || *end || kbytes < 1 ||
          kbytes > INT_MAX)
        return usage(1);
      options.max_job_k_octets = static_cast<int>(kbytes);
    } else if (!strcmp(arg, "--no-web-forms")) {
      options.web_forms = false;
    } else if (!strcmp(arg, "--pam-service")) {
      if (++i >= argc) return usage(1);
      options.pam_service = argv[i];
    } else if (!strcmp(arg, "--version")) {
      puts(server_version());
      fflush(stdout);
      return 0;
    } else if (!strncmp(arg, "--", 2)) {
      log_printf("%s: Unknown option \"%s\".\n", program, arg);
      return usage(1);
    } else if (arg[0] == '-') {
      for (const char* opt = arg + 1; *opt; ++opt) {
        // Letters that take an argument take the next command-line argument.
        auto next = [&]() -> const char* { return ++i < argc ? argv[i] : nullptr; };
        const char* value = nullptr;
        switch (*opt) {
          case '2':
            options.duplex = true;
            options.builtin_options_used = true;
            break;
          case 'A':
            if (!options.pam_service) options.pam_service = "cups";
            break;
          case 'D':
            if (!(value = next())) return usage(1);
            options.device_uri = value;
            break;
          case 'F':
            if (!(value = next())) return usage(1);
            options.output_format = value;
            break;
          case 'M':
            if (!(value = next())) return usage(1);
            options.make = value;
            options.builtin_options_used = true;
            break;
          case 'P':
            if (!(value = next())) return usage(1);
            options.ppd_file = value;
            break;
          case 'V':
            if (!(value = next())) return usage(1);
            if (!strcmp(value, "2.0"))
              options.max_version = 20;
            else if (!strcmp(value, "1.1"))
              options.max_version = 11;
            else
              return usage(1);
            break;
          case 'a':
            if (!(value = next())) return usage(1);
            options.attribute_file = value;
            break;
          case 'c':
            if (!(value = next())) return usage(1);
            options.command = value;
            break;
          case 'd':
            if (!(value = next())) return usage(1);
            options.spool_dir.assign(value, strnlen(value, 1023));
            break;
          case 'f':
            if (!(value = next())) return usage(1);
            options.formats = value;
            options.builtin_options_used = true;
            break;
          case 'i':
            if (!(value = next())) return usage(1);
            options.icon_path = value;
            break;
          case 'k':
            options.keep_files = true;
            break;
          case 'l':
            if (!(value = next())) return usage(1);
            options.location = value;
            break;
          case 'm':
            if (!(value = next())) return usage(1);
            options.model = value;
            options.builtin_options_used = true;
            break;
          case 'n':
            if (!(value = next())) return usage(1);
            options.host_name = value;
            break;
          case 'p':
            if (!(value = next())) return usage(1);
            if (!isdigit(static_cast<unsigned char>(value[0]))) return usage(1);
            // Out-of-range ports are left for the listener to refuse.
            options.port = static_cast<int>(std::min(strtol(value, nullptr, 10), 65536L));
            break;
          case 'r':
            if (!next()) return usage(1);
            break;
          case 's':
            if (!(value = next())) return usage(1);
            options.builtin_options_used = true;
            if (sscanf(value, "%d,%d", &options.ppm, &options.ppm_color) < 1) return usage(1);
            break;
          case 'v':
            ++options.verbosity;
            break;
          default:
            log_printf("%s: Unknown option \"-%c\".\n", program, *opt);
            return usage(1);
        }
      }
    } else if (!have_name) {
      options.name = arg;
      have_name = true;
    } else {
      log_printf("%s: Unknown option \"%s\".\n", program, arg);
      return usage(1);
    }
  }

  if (argc < 2 || !have_name) return usage(1);
  int sources =
      !options.ppd_file.empty() + !options.attribute_file.empty() + options.builtin_options_used;
  if (sources > 1) return usage(1);
  return std::nullopt;
}

}  // namespace quillpost
