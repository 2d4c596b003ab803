// Building a print command's environment within its fixed limits.
#include "job_environment.h"

#include <cctype>
#include <cstring>
#include <shared_mutex>

#include "job.h"
#include "printer.h"
#include "shared_ipp.h"

extern char** environ;

namespace quillpost {
namespace {

bool is_passed_printer_attribute(const char* name) {
  size_t length = strlen(name);
  return !strncmp(name, "pwg-", 4) || (length >= 8 && !strcmp(name + length - 8, "-default"));
}

struct VariableWalk {
  std::vector<std::string>* variables;
  bool printer;   // the printer's set: only passed attributes, and no error on overflow
  bool too_many;  // a job attribute found no room
};

// Adds the variable of one attribute of a set being visited.
int add_attribute_variable(void* context, ipp_t*, ipp_attribute_t* attr) {
  auto* walk = static_cast<VariableWalk*>(context);
  const char* name = ippGetName(attr);
  if (!name || (walk->printer && !is_passed_printer_attribute(name))) return 0;
  if (walk->variables->size() >= static_cast<size_t>(kMaxCommandVariables)) {
    if (!walk->printer) walk->too_many = true;
    return 0;
  }
  walk->variables->push_back(attribute_variable(attr));
  return 0;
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
  vars.reserve(static_cast<size_t>(kMaxCommandVariables));
  for (int i = 0; i < inherited; ++i) add(environ[i]);

  // The variables are made straight from the shared sets under the read
  // lock. Copying the sets first would cost a new IPP message, and with it
  // libcups' per-thread start-up (client.conf, the user's password entry),
  // on every job's fresh thread.
  std::shared_lock guard(printer.lock);
  add("CONTENT_TYPE=" + job.format);
  if (!printer.device_uri.empty()) add("DEVICE_URI=" + printer.device_uri);
  if (!printer.output_format.empty()) add("OUTPUT_TYPE=" + printer.output_format);
  if (!printer.ppd_path.empty()) add("PPD=" + printer.ppd_path);
  VariableWalk walk{&vars, true, false};
  if (ipp_t* attrs = printer.attributes.get())
    visit_attributes(attrs, add_attribute_variable, &walk);
  walk.printer = false;
  if (ipp_t* attrs = job.attributes.get()) visit_attributes(attrs, add_attribute_variable, &walk);
  env.too_many = walk.too_many;
  return env;
}

}  // namespace quillpost
