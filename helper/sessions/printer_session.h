// The printer session: a private print queue for the verified application's
// print server, kept while both run and deleted when the session ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "client_identification.h"
#include "message_channel.h"
#include "unique_fd.h"

namespace quillpost::helper {

// What one connection keeps for its teardown.
struct SessionState {
  std::string lease;
  // Set once the queue name is known; the teardown deletes it if this
  // connection's lease still owns it.
  std::optional<std::string> queue;
  // Exit watches of the application and the print server (process
  // descriptors that become readable when the process exits).
  platform::UniqueFd app_exit;
  platform::UniqueFd server_exit;
  // The start time (seconds, microseconds) of the print server watched.
  std::pair<int64_t, int64_t> server_started;
};

// Checks the request and the print server, journals and creates the queue,
// replies with its name, waits for the session's end and deletes the queue.
// Raises the message of the failed step.
void ServeSession(int connection, const ClientRecord& client, const Json& request,
                  SessionState& state);

// Forgets the lease and deletes the queue it still owns. Raises none of the
// helper's failures: a queue it cannot delete stays journaled for the retry
// pass.
void EndSession(SessionState& state);

// True when `name`, put in a queue's allow-list, names that one account and
// nobody else.
bool NamesOneUser(const std::string& name);

// The device URI that carries the user and the secret to the print server:
// "ipp://USER:SECRET@localhost:PORT/ipp/print", the user percent-encoded.
std::string PrivateDeviceUri(const std::string& user, const std::string& secret, long port);

}  // namespace quillpost::helper
