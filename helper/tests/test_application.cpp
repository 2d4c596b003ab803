// A stand-in for the desktop application in the helper's tests and in
// scripts/run. Signed under the application's identifier and placed in a
// bundle like the real one, it starts PROGRAM (the client relay, as a rule)
// as its direct child, handing it its own standard input, output and error,
// and exits with its status.
//
//   quillpost-test-application [--leave] [--inbox DIRECTORY]
//                              [--server PID-FILE SERVER [ARGUMENT...] --]
//                              PROGRAM [ARGUMENT...]
//
// With "--leave" it exits as soon as the child runs, so the child is
// re-parented as when the application quits during a session. With
// "--server" it first starts the print server at SERVER (its bundle's, as
// a rule) and writes "APPLICATION-PID SERVER-PID\n" to PID-FILE, as the
// application learns the server's id before it asks for a session. The
// server is offered as a file printer should be, the way docs/embedding.md
// describes: two-sided, colour, and the formats that land as they are
// (unless the arguments bring a PPD or attribute file); then come the
// ARGUMENTs (output to /dev/null). With "--inbox" the server also runs the
// bundle's print command, Contents/Resources/move-to-inbox.sh (the guide's
// example), which moves every printed document into DIRECTORY.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "info_plist.h"

QP_EMBED_INFO_PLIST(QP_APP_IDENTIFIER, "Quillpost", "4");

namespace {

// What the application offers: both sides of the sheet, colour, and the
// formats CUPS hands over unchanged on a machine without filters.
const std::vector<std::string> kFilePrinterOffer = {
    "-2", "-s", "10,10", "-f",
    "application/pdf,application/postscript,image/jpeg,image/png,image/pwg-raster,image/urf"};

// The bundle's print command, beside the application's executable.
std::string BundlePrintCommand() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return "";
  std::string path(self, static_cast<size_t>(length));
  path.erase(path.rfind('/'));  // Contents/MacOS
  path.erase(path.rfind('/'));  // Contents
  return path + "/Resources/move-to-inbox.sh";
}

bool NamesCapabilityFile(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "-P" || argument == "-a") return true;
  }
  return false;
}

pid_t StartServer(const std::string& server, std::vector<std::string> arguments,
                  const char* inbox) {
  if (!NamesCapabilityFile(arguments)) {
    arguments.insert(arguments.begin(), kFilePrinterOffer.begin(), kFilePrinterOffer.end());
  }
  if (inbox) {
    // The command writes nothing to its standard output, so no ".prn" file
    // is left per job.
    arguments.insert(arguments.begin(), {"-c", BundlePrintCommand(), "-D", "file:///dev/null"});
  }
  arguments.insert(arguments.begin(), server);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // The server passes its environment on to the print command.
    if (inbox) ::setenv("APPLICATION_INBOX", inbox, 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

bool WritePids(const char* path, pid_t server) {
  const std::string text = std::to_string(::getpid()) + " " + std::to_string(server) + "\n";
  const std::string partial = std::string(path) + ".new";
  FILE* file = std::fopen(partial.c_str(), "w");
  if (!file) return false;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written && std::rename(partial.c_str(), path) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool leave = argc > first && std::strcmp(argv[first], "--leave") == 0;
  if (leave) ++first;
  const char* inbox = nullptr;
  if (first + 1 < argc && std::strcmp(argv[first], "--inbox") == 0) {
    inbox = argv[first + 1];
    first += 2;
  }
  if (first + 2 < argc && std::strcmp(argv[first], "--server") == 0) {
    const char* pid_file = argv[first + 1];
    const std::string server = argv[first + 2];
    std::vector<std::string> arguments;
    first += 3;
    while (first < argc && std::strcmp(argv[first], "--") != 0) arguments.push_back(argv[first++]);
    ++first;
    const pid_t server_pid = StartServer(server, arguments, inbox);
    if (server_pid < 0 || !WritePids(pid_file, server_pid)) return 126;
  }
  if (first >= argc) {
    std::fputs(
        "usage: quillpost-test-application [--leave] [--inbox DIRECTORY] [--server PID-FILE "
        "SERVER [ARGUMENT...] --] PROGRAM [ARGUMENT...]\n",
        stderr);
    return 2;
  }
  const pid_t child = ::fork();
  if (child < 0) return 126;
  if (child == 0) {
    ::execv(argv[first], argv + first);
    ::_exit(127);
  }
  if (leave) return 0;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 126;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
