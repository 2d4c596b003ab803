#include "queue_journal.h"

namespace quillpost::helper {

void LoadJournal() {}

void RetryCleanup() {}

}  // namespace quillpost::helper
