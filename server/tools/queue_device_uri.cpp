// quillpost-queue-device QUEUE USER PORT SECRET-FILE
//
// Points a CUPS queue at the print server on localhost:PORT with HTTP Basic
// credentials in its device URI: USER and the 64-byte session secret read
// from SECRET-FILE. The secret travels only inside a CUPS-Add-Modify-Printer
// request to the local scheduler, never on a command line, and is wiped from
// memory afterwards. Exit status 0 on success, 1 on any failure.
#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cups_ptr.h"
#include "unique_fd.h"

namespace {

constexpr size_t kSecretLength = 64;

// Buffers that hold the secret; wiped however the program leaves main.
struct SecretBuffers {
  char secret[kSecretLength + 2] = "";
  char userinfo[512] = "";
  char uri[1024] = "";
  SecretBuffers() = default;
  SecretBuffers(const SecretBuffers&) = delete;
  SecretBuffers& operator=(const SecretBuffers&) = delete;
  ~SecretBuffers() {
    explicit_bzero(secret, sizeof(secret));
    explicit_bzero(userinfo, sizeof(userinfo));
    explicit_bzero(uri, sizeof(uri));
  }
};

// Reads exactly kSecretLength bytes; false for a shorter or longer file.
bool read_secret(const char* path, char* secret) {
  quillpost::platform::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  size_t total = 0;
  ssize_t bytes;
  while (total < kSecretLength + 1 &&
         (bytes = read(fd.get(), secret + total, kSecretLength + 1 - total)) > 0)
    total += static_cast<size_t>(bytes);
  fd.Reset();
  secret[kSecretLength] = '\0';
  return total == kSecretLength && strlen(secret) == kSecretLength;
}

int fail(const char* message) {
  fprintf(stderr, "quillpost-queue-device: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5) {
    fputs("Usage: quillpost-queue-device QUEUE USER PORT SECRET-FILE\n", stderr);
    return 1;
  }
  const char* queue = argv[1];
  const char* user = argv[2];
  char* end = nullptr;
  long port = strtol(argv[3], &end, 10);
  if (!*argv[3] || *end || port < 1 || port > 65535) return fail("bad port");
  if (!*user || strchr(user, ':')) return fail("bad user name");

  SecretBuffers buffers;
  if (!read_secret(argv[4], buffers.secret))
    return fail("the secret file must hold exactly 64 bytes");
  snprintf(buffers.userinfo, sizeof(buffers.userinfo), "%s:%s", user, buffers.secret);
  if (httpAssembleURI(HTTP_URI_CODING_ALL, buffers.uri, sizeof(buffers.uri), "ipp",
                      buffers.userinfo, "localhost", static_cast<int>(port),
                      "/ipp/print") < HTTP_URI_STATUS_OK)
    return fail("cannot build the device URI");

  char printer_uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, printer_uri, sizeof(printer_uri), "ipp", nullptr,
                   "localhost", 0, "/printers/%s", queue);
  quillpost::IppPtr request(ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, buffers.uri);
  quillpost::IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, request.release(), "/admin/"));
  if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
    fprintf(stderr, "quillpost-queue-device: cannot set the device of %s: %s\n", queue,
            cupsLastErrorString());
    return 1;
  }
  return 0;
}
