// Peer credentials through SO_PEERCRED; the peer's process descriptor through
// SO_PEERPIDFD where the kernel has it, else pidfd_open of the credential's
// pid checked against that process's start time; who holds the other end of
// a connection through the kernel's socket diagnostics and /proc/PID/fd.
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "peer_credentials.h"
#include "process_snapshot.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace quillpost::platform {

std::optional<PeerCredentials> PeerCredentialsOf(int socket) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

UniqueFd PeerProcessHandle(int socket) {
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 &&
      length == sizeof pidfd && pidfd >= 0) {
    UniqueFd handle(pidfd);
    if (ProcessHandlePid(handle.get()) <= 0) return {};
    return handle;
  }
  // Older kernels: pin the credential's pid, and keep the descriptor only if
  // the start time read before and after opening names one process, so an id
  // reused while we opened it is caught.
  auto credentials = PeerCredentialsOf(socket);
  if (!credentials || credentials->pid <= 0) return {};
  auto before = SnapshotProcess(credentials->pid);
  if (!before) return {};
  return OpenProcessHandle(credentials->pid, before->start_seconds, before->start_microseconds);
}

namespace {

// The inode of the socket connected to the Unix-domain socket with inode
// `inode`, from the kernel's socket diagnostics; 0 when it cannot be had.
ino_t UnixPeerInode(ino_t inode) {
  UniqueFd diag(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return 0;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = ~0u;
  message.request.udiag_ino = static_cast<__u32>(inode);
  message.request.udiag_show = UDIAG_SHOW_PEER;
  message.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return 0;
  }
  alignas(nlmsghdr) char buffer[8192];
  ssize_t n;
  do {
    n = ::recv(diag.get(), buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  auto* header = reinterpret_cast<nlmsghdr*>(buffer);
  if (!NLMSG_OK(header, static_cast<unsigned>(n)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
    return 0;
  }
  auto* reply = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
  if (reply->udiag_ino != inode) return 0;
  int room = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *reply));
  for (auto* attribute = reinterpret_cast<rtattr*>(reply + 1); RTA_OK(attribute, room);
       attribute = RTA_NEXT(attribute, room)) {
    if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(__u32)) {
      __u32 peer = 0;
      std::memcpy(&peer, RTA_DATA(attribute), sizeof peer);
      return peer;
    }
  }
  return 0;
}

// The open flags of descriptor `fd` of process `pid`, from its fdinfo.
std::optional<unsigned long> DescriptorFlags(pid_t pid, const std::string& fd) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fdinfo/" + fd;
  UniqueFd info(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!info) return std::nullopt;
  char text[512];
  ssize_t n;
  do {
    n = ::read(info.get(), text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  const char* flags = std::strstr(text, "flags:");
  if (!flags) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(flags + 6, &end, 8);
  if (errno != 0 || end == flags + 6) return std::nullopt;
  return value;
}

}  // namespace

bool PeerHoldsOwnEnd(int socket, int handle, pid_t pid) {
  struct stat own {};
  if (pid <= 0 || ::fstat(socket, &own) != 0 || !S_ISSOCK(own.st_mode)) return false;
  const ino_t peer = UnixPeerInode(own.st_ino);
  if (peer == 0) return false;
  const std::string wanted = "socket:[" + std::to_string(peer) + "]";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fds.c_str()), ::closedir);
  if (!dir) return false;
  bool held = false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const ssize_t n = ::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string_view(target, static_cast<size_t>(n)) != wanted) continue;
    auto flags = DescriptorFlags(pid, entry->d_name);
    // Any copy without the mark may have come across an exec.
    if (!flags || (*flags & O_CLOEXEC) == 0) return false;
    held = true;
  }
  // Only if the pinned process still has its id were these its descriptors.
  return held && ProcessHandlePid(handle) == pid;
}

}  // namespace quillpost::platform
