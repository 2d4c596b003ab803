// Accepting, serving and releasing one connection.
#include <cerrno>

#include "client.h"
#include "printer.h"
#include "server_log.h"
#include "server_settings.h"

namespace quillpost {

// Waits for a connection on the listener and returns its client, or null once the error is logged.
// The client keeps a plain pointer to the printer, which must outlive it.
ClientPtr create_client(Printer& printer, int listener) {
  ClientPtr client = std::make_unique<Client>();
  client->printer = &printer;
  client->conn.reset(httpAcceptConnection(listener, 1));
  if (!client->conn) {
    log_perror("Unable to accept client connection");
    return nullptr;
  }
  httpGetHostname(client->conn.get(), client->peer_name, sizeof(client->peer_name));
  if (Verbosity) log_printf("Accepted connection from %s\n", client->peer_name);
  return client;
}

int process_client(ClientPtr client) {
  delete_client(std::move(client));
  return 0;
}

void delete_client(ClientPtr client) {
  if (!client) return;
  if (Verbosity) log_printf("Closing connection from %s\n", client->peer_name);
  // Buffered output has to go out while the connection is still open; the reset below closes it.
  if (client->conn) httpFlushWrite(client->conn.get());
  client->conn.reset();
  client->request.reset();
  client->response.reset();
}

}  // namespace quillpost
