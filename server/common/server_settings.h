// Process-wide settings of the print server. Start-up (run_server) writes
// them once from the parsed command line, before any thread starts; they are
// read-only afterwards. In-process tests set them before they start threads.
#pragma once

namespace quillpost {

// PAM service that checks HTTP Basic credentials; null means no
// authentication at all.
extern const char* PAMService;
// Highest IPP version advertised and accepted, as major * 10 + minor: 20 for
// IPP/2.0 (the default) or 11 for IPP/1.1.
extern int MaxVersion;
// When set, a job's spool file stays when the job leaves the history.
extern bool KeepFiles;
// 0: only the lines that are always written; 1: also connection, spool and
// job-history lines; 2: also full attribute dumps.
extern int Verbosity;
// The largest document accepted, in kilobytes (1024 octets) as it is stored:
// pushed or fetched, after decompression. Also the upper bound of
// "job-k-octets-supported" (unless the spool file system is smaller).
extern int MaxJobKOctets;
inline constexpr int kDefaultMaxJobKOctets = 2 * 1024 * 1024;  // 2 GiB

}  // namespace quillpost
