// HTTP Basic authentication of a request through PAM.
#pragma once

#include <cups/http.h>

namespace quillpost {

struct Client;

// HTTP_STATUS_CONTINUE when the request may go on (authenticated, or no PAM
// service configured); otherwise the status to refuse it with (400, 401 or
// 500).
http_status_t authenticate_request(Client& client);

}  // namespace quillpost
