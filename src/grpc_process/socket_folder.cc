/*
 * Hands out numbers that each stand for a socket file in one folder, which the first claim makes.
 * One record under a mutex holds the folder, the claimed numbers and the next one to try. Claiming
 * adds to it, releasing takes the number out and deletes its file, and the exit handler removes
 * the folder.
 */
#include "grpc_process/socket_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "process/fd.h"

namespace zr::grpc_process {
namespace {

// The longest socket name: "/65535.sock".
constexpr size_t kLongestName = 11;

struct Folder {
  std::mutex mu;
  std::filesystem::path path;  // empty until made
  std::set<uint16_t> claimed;
  uint16_t next = 1;
};

Folder& folder() {
  static Folder f;
  return f;
}

std::filesystem::path base_folder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    // An unset, empty or relative value falls through to the next choice.
    if (value && value[0] == '/') return value;
  }
  return "/tmp";
}

Result<std::filesystem::path> make_folder() {
  const std::filesystem::path base = base_folder();
  std::string templ = (base / "zintrover-studio-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the length is already final:
  // "/tmp/zintrover-studio-XXXXXX" is 28 bytes, 39 with the longest name.
  if (templ.size() + kLongestName > kMaxSocketPath) {
    return std::unexpected(fmt::format(
        "the folder for the children's sockets, {}, is too long for a Unix socket path ({} of at most {} bytes "
        "with the socket's name); set TMPDIR to a shorter folder",
        templ, templ.size() + kLongestName, kMaxSocketPath));
  }
  // mkdtemp makes it with mode 0700, under a name nobody could have made
  // first.
  if (::mkdtemp(templ.data()) == nullptr) {
    return std::unexpected(fmt::format("cannot make the folder for the children's sockets in {}: {}", base.string(),
                                       process::os_error_text(errno)));
  }
  // claim_socket() has built the static Folder by now, so this handler runs before that static is
  // destroyed.
  std::atexit(remove_socket_folder);
  return std::filesystem::path(templ);
}

}  // namespace

Result<uint16_t> claim_socket() {
  Folder& f = folder();
  std::lock_guard lock(f.mu);
  if (f.path.empty()) f.path = TRY(make_folder());
  for (uint32_t tries = 0; tries < 65535; ++tries) {
    const uint16_t n = f.next;
    // Wraps from 65535 to 1, leaving out 0, which marks an empty SocketClaim. A number just
    // released waits until the others have been tried.
    f.next = n == 65535 ? 1 : static_cast<uint16_t>(n + 1);
    if (f.claimed.contains(n)) continue;
    struct stat st {};
    // Binding to an existing path fails, so a leftover file rules its number out; lstat also sees
    // a dangling link.
    if (::lstat((f.path / fmt::format("{}.sock", n)).c_str(), &st) == 0) continue;
    f.claimed.insert(n);
    return n;
  }
  return std::unexpected(fmt::format("every socket number in {} is in use", f.path.string()));
}

void remove_socket_folder() {
  Folder& f = folder();
  std::lock_guard lock(f.mu);
  if (f.path.empty()) return;
  // The sockets left too: children whose handles still exist at exit (the
  // exit sweep kills them).
  std::error_code ec;
  std::filesystem::remove_all(f.path, ec);
  f.path.clear();
}

void release_socket(uint16_t number) {
  Folder& f = folder();
  std::lock_guard lock(f.mu);
  // The lock is held through the unlink, so no new claim can get this number before its old file
  // is gone.
  if (!f.claimed.erase(number)) return;
  ::unlink((f.path / fmt::format("{}.sock", number)).c_str());
}

std::filesystem::path socket_path(uint16_t number) {
  Folder& f = folder();
  std::lock_guard lock(f.mu);
  return f.path / fmt::format("{}.sock", number);
}

std::string socket_address(uint16_t number) { return "unix:" + socket_path(number).string(); }

}  // namespace zr::grpc_process
