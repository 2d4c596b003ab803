// Building a print command's environment within its fixed limits.
#include "job_environment.h"

#include <cctype>
#include <cstring>
#include <shared_mutex>

#include "printer.h"
#include "shared_ipp.h"

extern char** environ;

namespace quillpost {
namespace {

bool is_passed_printer_attribute(const char* name) {
  size_t length = strlen(name);
  return !strncmp(name, "pwg-", 4) || (length >= 8 && !strcmp(name + length - 8, "-default"));
}

int copy_passed_attribute(void*, ipp_t*, ipp_attribute_t* attr) {
  const char* name = ippGetName(attr);
  return name && is_passed_printer_attribute(name);
}

}  // namespace

std::string attribute_variable(ipp_attribute_t* attr) {
  constexpr size_t kMaxNameSize = 1274;
  std::string variable = "IPP_";
  for (const char* p = ippGetName(attr); *p && variable.size() < 4 + kMaxNameSize; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Attribute names come from clients: anything but a letter or digit
    // becomes "_", so a name can never smuggle in "=" or another variable.
    variable += isascii(c) && isalnum(c) ? static_cast<char>(toupper(c)) : '_';
  }
  variable += '=';
  char value[kMaxVariableSize];
  ippAttributeString(attr, value, sizeof(value));
  variable += value;
  if (variable.size() > kMaxVariableSize - 1) variable.resize(kMaxVariableSize - 1);
  return variable;
}

JobEnvironment build_job_environment(const Job& job) {
  JobEnvironment env;
  std::vector<std::string>& vars = env.variables;
  const Printer& printer = *job.printer;

  int inherited = 0;
  while (environ && environ[inherited]) ++inherited;
  if (inherited > kMaxInheritedVariables) {
    env.too_many = true;
    return env;
  }
  auto add = [&vars](std::string text) {
    if (text.size() > kMaxVariableSize - 1) text.resize(kMaxVariableSize - 1);
    vars.push_back(std::move(text));
  };
  for (int i = 0; i < inherited; ++i) add(environ[i]);

  // Private copies, so the walk below neither holds the lock nor moves the
  // shared sets' iteration cursors under other readers.
  IppPtr printer_attrs(ippNew());
  IppPtr job_attrs(ippNew());
  {
    std::shared_lock guard(printer.lock);
    add("CONTENT_TYPE=" + job.format);
    if (!printer.device_uri.empty()) add("DEVICE_URI=" + printer.device_uri);
    if (!printer.output_format.empty()) add("OUTPUT_TYPE=" + printer.output_format);
    if (!printer.ppd_path.empty()) add("PPD=" + printer.ppd_path);
    if (printer.attributes)
      copy_attributes(printer_attrs.get(), printer.attributes.get(), copy_passed_attribute,
                      nullptr);
    if (job.attributes) copy_attributes(job_attrs.get(), job.attributes.get(), nullptr, nullptr);
  }

  for (ipp_attribute_t* attr = ippFirstAttribute(printer_attrs.get());
       attr && vars.size() < static_cast<size_t>(kMaxCommandVariables);
       attr = ippNextAttribute(printer_attrs.get()))
    vars.push_back(attribute_variable(attr));

  for (ipp_attribute_t* attr = ippFirstAttribute(job_attrs.get()); attr;
       attr = ippNextAttribute(job_attrs.get())) {
    if (!ippGetName(attr)) continue;
    if (vars.size() >= static_cast<size_t>(kMaxCommandVariables)) {
      env.too_many = true;
      break;
    }
    vars.push_back(attribute_variable(attr));
  }
  return env;
}

}  // namespace quillpost
