// Until the PAM check lands every request goes on.
#include "request_authentication.h"

#include "client.h"

namespace quillpost {

http_status_t authenticate_request(Client&) { return HTTP_STATUS_CONTINUE; }

}  // namespace quillpost
