// The status, media and supplies pages. Each writes a whole page and gives 1
// to keep the connection or 0 to close it.
#pragma once

namespace quillpost {

struct Client;

int show_status(Client& client);
int show_supplies(Client& client);
int media_page(Client& client);

}  // namespace quillpost
