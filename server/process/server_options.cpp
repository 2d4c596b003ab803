/*
 * Turns the command line into a ServerOptions without touching any process-wide setting.
 * parse_command_line walks the arguments, handles the long options and the printer name itself,
 * and gives each argument with a single dash to parse_letters, which looks its letters up in
 * kLetterOptions. Both share the index i, so a value taken there is not read again as an argument.
 * Checks that need the whole line come after the loop. A returned status ends the program, 0 for
 * help and version and 1 for an error; nullopt means go on.
 */
#include "server_options.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "server_log.h"

#ifndef QP_VERSION
// Has to be a string literal, as server_version joins it to the program name at compile time.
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

// Passes the status through so that a caller can print the usage and leave in one return
// statement.
int usage(int status) {
  print_usage();
  return status;
}

// The texts the printer reports about itself. Root's scheduler writes some
// of them into the queue's PPD, one per line, so a control character could
// add a line of the caller's choosing there.
bool has_control_character(const std::string& text) {
  // Without the cast, where char is signed, the bytes of UTF-8 letters such as "é" would be
  // negative, hence below 0x20, and a valid location would be refused. 0x7f is the delete
  // character.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The first reported text with a control character, by its option, or
// nullptr.
const char* text_with_control_character(const ServerOptions& options) {
  // Pairs each text with the name the user knows it by. The order decides which one is reported
  // when several are bad.
  const std::pair<const char*, const std::string ServerOptions::*> kReported[] = {
      {"the printer name", &ServerOptions::name},
      {"-M", &ServerOptions::make},
      {"-m", &ServerOptions::model},
      {"-l", &ServerOptions::location},
      {"-n", &ServerOptions::host_name},
  };
  for (const auto& [option, text] : kReported)
    if (has_control_character(options.*text)) return option;
  return nullptr;
}

// The single-letter options. One that takes a value takes the next
// command-line argument, stored as it stands in its `text` field or given
// to `apply`, which refuses it by returning false. Those marked `builtin`
// describe the built-in capabilities, which a PPD or attribute file
// replaces.
struct LetterOption {
  char letter;
  bool takes_value;
  bool builtin;
  // Either this or `apply` is set, never both. A row with `text` must also take a value, since the
  // value stays null otherwise and a std::string cannot be assigned from null.
  std::string ServerOptions::*text;
  // Gets a null value when the option takes none.
  bool (*apply)(ServerOptions& options, const char* value);
};

const LetterOption kLetterOptions[] = {
    {'2', false, true, nullptr,
     [](ServerOptions& o, const char*) {
       o.duplex = true;
       return true;
     }},
    {'A', false, false, nullptr,
     [](ServerOptions& o, const char*) {
       // Keeps a service already named with --pam-service; given later, that option replaces
       // "cups". The named service wins in either order.
       if (!o.pam_service) o.pam_service = "cups";
       return true;
     }},
    {'D', true, false, &ServerOptions::device_uri, nullptr},
    {'F', true, false, &ServerOptions::output_format, nullptr},
    {'M', true, true, &ServerOptions::make, nullptr},
    {'P', true, false, &ServerOptions::ppd_file, nullptr},
    {'V', true, false, nullptr,
     [](ServerOptions& o, const char* v) {
       if (!strcmp(v, "2.0"))
         o.max_version = 20;
       else if (!strcmp(v, "1.1"))
         o.max_version = 11;
       else
         return false;
       return true;
     }},
    {'a', true, false, &ServerOptions::attribute_file, nullptr},
    {'c', true, false, &ServerOptions::command, nullptr},
    {'d', true, false, nullptr,
     [](ServerOptions& o, const char* v) {
       // Keeps the 1023-character bound that ServerOptions states; anything longer is cut.
       o.spool_dir.assign(v, strnlen(v, 1023));
       return true;
     }},
    {'f', true, true, &ServerOptions::formats, nullptr},
    {'i', true, false, &ServerOptions::icon_path, nullptr},
    {'k', false, false, nullptr,
     [](ServerOptions& o, const char*) {
       o.keep_files = true;
       return true;
     }},
    {'l', true, false, &ServerOptions::location, nullptr},
    {'m', true, true, &ServerOptions::model, nullptr},
    {'n', true, false, &ServerOptions::host_name, nullptr},
    {'p', true, false, nullptr,
     [](ServerOptions& o, const char* v) {
       // strtol alone would accept a sign or leading blanks, so the first character must be a
       // digit. The limit below also keeps a huge number from wrapping when it becomes an int:
       // 70000 turns into 65536, one past the highest port.
       if (!isdigit(static_cast<unsigned char>(v[0]))) return false;
       // Out-of-range ports are left for the listener to refuse.
       o.port = static_cast<int>(std::min(strtol(v, nullptr, 10), 65536L));
       return true;
     }},
    // The DNS-SD subtype is accepted and not used.
    {'r', true, false, nullptr, [](ServerOptions&, const char*) { return true; }},
    {'s', true, true, nullptr,
     [](ServerOptions& o, const char* v) { return sscanf(v, "%d,%d", &o.ppm, &o.ppm_color) >= 1; }},
    {'v', false, false, nullptr,
     [](ServerOptions& o, const char*) {
       ++o.verbosity;
       return true;
     }},
};

// One argument of single letters ("-kv"). Returns an exit status when the
// program is to end (usage), nothing to go on.
std::optional<int> parse_letters(const char* program, const char* arg, int argc, char** argv,
                                 int& i, ServerOptions& options) {
  // Values are separate arguments, never the rest of this one. "-kp 8631" keeps files and sets the
  // port, while in "-p8631" the 8 is read as the next letter and refused. A lone "-" has no
  // letters and changes nothing.
  for (const char* letter = arg + 1; *letter; ++letter) {
    const LetterOption* option = nullptr;
    for (const LetterOption& row : kLetterOptions)
      if (row.letter == *letter) option = &row;
    if (!option) {
      log_printf("%s: Unknown option \"-%c\".\n", program, *letter);
      return usage(1);
    }
    const char* value = nullptr;
    // The index moves only for options that take a value, so in "-nl host room" the letters take
    // their values in turn.
    if (option->takes_value && !(value = ++i < argc ? argv[i] : nullptr)) return usage(1);
    // Only noted here; whether it clashes with -P or -a is known once the whole line is read.
    if (option->builtin) options.builtin_options_used = true;
    if (option->text)
      options.*option->text = value;
    else if (!option->apply(options, value))
      return usage(1);
  }
  return std::nullopt;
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
  // A flag of its own, because an empty argument also counts as the name and could not be told
  // from none by looking at options.name.
  bool have_name = false;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!strcmp(arg, "--help")) return usage(0);
    if (!strcmp(arg, "--max-job-size")) {
      if (++i >= argc) return usage(1);
      char* end = nullptr;
      long kbytes = strtol(argv[i], &end, 10);
      // Refuses signs and blanks, then trailing text, then the range: "2048" passes, while
      // "2048k", "0" and "3000000000" do not.
      if (!isdigit(static_cast<unsigned char>(argv[i][0])) || *end || kbytes < 1 ||
          kbytes > INT_MAX)
        return usage(1);
      options.max_job_k_octets = static_cast<int>(kbytes);
    } else if (!strcmp(arg, "--no-web-forms")) {
      options.web_forms = false;
    } else if (!strcmp(arg, "--pam-service")) {
      if (++i >= argc) return usage(1);
      // Keeps the pointer into argv, which lasts as long as the program.
      options.pam_service = argv[i];
    } else if (!strcmp(arg, "--version")) {
      puts(server_version());
      fflush(stdout);
      return 0;
    } else if (!strncmp(arg, "--", 2)) {
      // Comes after the known long options and before the single-dash case, which would otherwise
      // take the second dash for a letter.
      log_printf("%s: Unknown option \"%s\".\n", program, arg);
      return usage(1);
    } else if (arg[0] == '-') {
      if (std::optional<int> status = parse_letters(program, arg, argc, argv, i, options))
        return status;
    } else if (!have_name) {
      options.name = arg;
      have_name = true;
    } else {
      log_printf("%s: Unknown option \"%s\".\n", program, arg);
      return usage(1);
    }
  }

  if (argc < 2 || !have_name) return usage(1);
  // Run on the final values, so a text that a later option replaced does not count.
  if (const char* option = text_with_control_character(options)) {
    log_printf("%s: Control characters are not allowed in %s.\n", program, option);
    return usage(1);
  }
  // The three tests add up as 0 or 1. "-P x.ppd -m Foo" gives 2 and is refused; "-2 -m Foo" gives
  // 1, as the built-in options share one flag; 0 leaves the built-in defaults.
  int sources =
      !options.ppd_file.empty() + !options.attribute_file.empty() + options.builtin_options_used;
  if (sources > 1) return usage(1);
  return std::nullopt;
}

}  // namespace quillpost
