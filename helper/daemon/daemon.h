// The launch daemon: owns the helper socket and serves connections.
#pragma once

namespace quillpost::helper {

// Starts as root (support directory, daemon lock, cleanup journal, helper
// socket, retry thread), then accepts connections forever. Returns only by
// raising a start-up failure.
[[noreturn]] void Daemon();

}  // namespace quillpost::helper
