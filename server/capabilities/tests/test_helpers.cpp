/*
 * Turns IPP attributes into plain text, counts and names that tests can compare, and collects
 * standard error through a temporary file. The capture swaps file descriptor 2 itself, so output
 * from libcups and from C stdio both land in the file. Finish puts the old descriptor back before
 * reading the file.
 */
#include "test_helpers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace quillpost::test {

std::string Fixture(const std::string& relative) {
  return std::string(QP_CAPABILITY_FIXTURES) + "/" + relative;
}

std::string ValueOf(ipp_t* attrs, const char* name) {
  ipp_attribute_t* attr = ippFindAttribute(attrs, name, IPP_TAG_ZERO);
  if (!attr) return "<absent>";
  // Without a buffer the call only returns the text's length, not counting the final null:
  // "600dpi" gives 6, so 7 bytes are allocated and the string is cut back to 6.
  size_t size = ippAttributeString(attr, nullptr, 0) + 1;
  std::string text(size, '\0');
  ippAttributeString(attr, text.data(), size);
  text.resize(size - 1);
  return text;
}

int CountOf(ipp_t* attrs, const char* name) {
  ipp_attribute_t* attr = ippFindAttribute(attrs, name, IPP_TAG_ZERO);
  return attr ? ippGetCount(attr) : 0;
}

std::vector<std::string> NamesOf(ipp_t* attrs) {
  std::vector<std::string> names;
  for (ipp_attribute_t* attr = ippFirstAttribute(attrs); attr; attr = ippNextAttribute(attrs))
    names.push_back(ippGetName(attr));
  return names;
}

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  char path[] = "/tmp/qp-stderr-XXXXXX";
  file_fd_ = mkstemp(path);
  // The file has no name from here on, but lives until its last descriptor is closed, so nothing
  // is left in /tmp.
  unlink(path);
  saved_fd_ = dup(STDERR_FILENO);
  dup2(file_fd_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() { Finish(); }

std::string StderrCapture::Finish() {
  std::string text;
  // A saved_fd_ of -1 means the capture has ended, which lets the destructor run after an explicit
  // Finish.
  if (saved_fd_ < 0) return text;
  // Must come before the dup2, or text still buffered would go to the real standard error.
  std::fflush(stderr);
  dup2(saved_fd_, STDERR_FILENO);
  close(saved_fd_);
  saved_fd_ = -1;
  // Descriptor 2 shared this file offset, so it stands after the last byte written.
  lseek(file_fd_, 0, SEEK_SET);
  char buffer[4096];
  ssize_t count;
  while ((count = read(file_fd_, buffer, sizeof(buffer))) > 0)
    text.append(buffer, static_cast<size_t>(count));
  close(file_fd_);
  file_fd_ = -1;
  return text;
}

}  // namespace quillpost::test
