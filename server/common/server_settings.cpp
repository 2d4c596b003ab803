/*
 * Defines the process-wide settings with the defaults that hold until start-up replaces them.
 */
#include "server_settings.h"

namespace quillpost {

const char* PAMService = nullptr;
int MaxVersion = 20;
bool KeepFiles = false;
int Verbosity = 0;
int MaxJobKOctets = kDefaultMaxJobKOctets;

}  // namespace quillpost
