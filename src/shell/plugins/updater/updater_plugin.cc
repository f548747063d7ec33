/*
 * Finds, downloads and installs a new version of the running program in three steps joined by a
 * resource id. A check asks the configured endpoints in turn, compares versions and registers an
 * Update; a download fills a temporary file beside the executable, verifies its signature and
 * hands it to that Update; an install renames it over the executable. The version is compared with
 * the one named in the signature's trusted comment both at the check and before the download.
 * Until the rename, the temporary file belongs to an object that deletes it, so a failed or
 * abandoned update leaves the executable as it was.
 */
#include "shell/plugins/updater/updater_plugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "doc/json.h"
#include "shell/plugins/args.h"
#include "shell/plugins/http/client.h"
#include "shell/plugins/updater/minisign.h"

namespace zr::shell::plugins {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "zintrover_studio_lib::shell::updater";
// 1 MiB, the most that an endpoint's answer may hold.
constexpr uint64_t kMaxAnswer = 1u << 20;
constexpr std::string_view kNoReleaseAnswer = "Could not fetch a valid release JSON from the remote";

// A file beside the executable that a download fills; removed unless it
// was renamed over the executable.
struct KeptFile {
  // An empty path means there is nothing to unlink, and a negative descriptor that there is
  // nothing to close. Copying is off because two owners would close and delete the same file.
  fs::path path;
  int fd = -1;
  KeptFile() = default;
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  ~KeptFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Shared between the resource table and the commands at work on it. The three strings are set
// before it is registered and only read afterwards; the mutex guards `verified`, which download
// fills and install empties. When the last owner lets go, a file not yet installed is deleted with
// it.
struct Update {
  std::string version;
  std::string url;
  std::string signature;
  std::mutex mu;
  std::unique_ptr<KeptFile> verified;  // the downloaded, verified file
};

// "1 GiB" for whole mebibytes and gibibytes, else the bytes.
std::string size_text(uint64_t bytes) {
  // The unit must divide the number evenly, so nothing is rounded: 3221225472 gives "3 GiB",
  // 1610612736 gives "1536 MiB" and 1500 gives "1500 bytes".
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

// A new file for the download in the executable's folder, so that install
// is one rename.
Result<std::unique_ptr<KeptFile>> new_kept_file(const fs::path& executable) {
  if (executable.empty()) return std::unexpected(std::string("cannot keep the update: the executable is not known"));
  // For /opt/app/zr this is /opt/app/.zr.update-XXXXXX. The same folder means the same file
  // system, without which a rename could not replace the executable.
  std::string name = (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  // mkostemp writes the chosen letters over the six X in place, so `name` holds the real path
  // afterwards. The descriptor is not passed on to programs this process starts.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(fmt::format("cannot keep the update in {}: {}", executable.parent_path().string(), std::strerror(errno)));
  auto kept = std::make_unique<KeptFile>();
  kept->path = name;
  kept->fd = fd;
  return kept;
}

// One write may take only part of the data, so the rest is offered again until none is left. On
// false, errno still holds the reason, which download puts in its message.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a replacement that itself holds `from` is not
  // replaced again. `from` must not be empty, or the loop would not end.
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

bool loopback_host(std::string_view url) {
  const size_t start = url.find("://");
  if (start == std::string_view::npos) return false;
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // Tested before the port is cut off, because an IPv6 address holds colons of its own.
  if (rest.starts_with("[::1]")) return true;
  rest = rest.substr(0, rest.find(':'));
  return rest == "127.0.0.1" || rest == "localhost";
}

// https only; with the bridge on, http to a loopback host as well.
Result<const UrlScope*> scope_for(std::string_view url, bool bridge) {
  // Static, so the pointer handed out stays valid for as long as a request needs it.
  static const UrlScope https({"https://**"});
  static const UrlScope https_or_http({"https://**", "http://**"});
  const std::string scheme = url_scheme(url);
  if (scheme == "https") return &https;
  if (bridge && scheme == "http" && loopback_host(url)) return &https_or_http;
  return std::unexpected(fmt::format("update addresses must be https: {}", url));
}

Result<std::vector<uint64_t>> version_numbers(std::string_view core, std::string_view whole) {
  std::vector<uint64_t> out;
  size_t i = 0;
  // The loop also runs when `i` equals the size, so "1.2." yields an empty last part and is
  // refused instead of passing unnoticed.
  while (i <= core.size()) {
    size_t j = core.find('.', i);
    if (j == std::string_view::npos) j = core.size();
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(core.data() + i, core.data() + j, n);
    // Each part must be digits to its end and fit in 64 bits; "1.5.0" gives {1, 5, 0}, while
    // "1.5x.0" and "1..0" are errors. The message quotes the whole version, not just the numbers.
    if (ec != std::errc() || p != core.data() + j || j == i) return std::unexpected(fmt::format("invalid version: {}", whole));
    out.push_back(n);
    i = j + 1;
  }
  if (out.size() != 3) return std::unexpected(fmt::format("invalid version: {}", whole));
  return out;
}

// Compares dot-separated parts from the left until two differ. "rc.2" is below "rc.10" because
// both second parts are numbers, and "rc" is below "rc.1" because it runs out first.
int compare_prerelease(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    if (a.empty()) return -1;
    if (b.empty()) return 1;
    const std::string_view pa = a.substr(0, a.find('.')), pb = b.substr(0, b.find('.'));
    uint64_t na = 0, nb = 0;
    const bool da = std::from_chars(pa.data(), pa.data() + pa.size(), na).ptr == pa.data() + pa.size();
    const bool db = std::from_chars(pb.data(), pb.data() + pb.size(), nb).ptr == pb.data() + pb.size();
    if (da && db && na != nb) return na < nb ? -1 : 1;
    // A part made of digits ranks below one with other characters, so "1" comes before "alpha".
    if (da != db) return da ? -1 : 1;
    if (!da && pa != pb) return pa < pb ? -1 : 1;
    a = a.size() > pa.size() ? a.substr(pa.size() + 1) : std::string_view();
    b = b.size() > pb.size() ? b.substr(pb.size() + 1) : std::string_view();
  }
  return 0;
}

HttpRequest answer_request(std::string url, const HttpDeadlines& deadlines) {
  HttpRequest r;
  r.url = std::move(url);
  r.deadlines = deadlines;
  r.headers.emplace_back("Accept", "application/json");
  return r;
}

HttpRequest file_request(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// Builds {"channel", "event", "data"} with a single member inside "data", or without "data" when
// there is none to give. The channel is the page's own "onEvent" value sent back, so that it can
// tell whose progress this is.
doc::Node progress(const doc::Node& channel, std::string_view event, std::optional<std::pair<std::string_view, doc::Node>> data) {
  doc::Node n = doc::Node::map();
  n.add("channel", channel);
  n.add("event", doc::Node::string(std::string(event)));
  if (data) {
    doc::Node d = doc::Node::map();
    d.add(data->first, std::move(data->second));
    n.add("data", std::move(d));
  }
  return n;
}

}  // namespace

Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v) -> Result<std::pair<std::vector<uint64_t>, std::string_view>> {
    std::string_view core = v.starts_with('v') ? v.substr(1) : v;
    // The build part goes first, since it may hold a dash that would otherwise be taken for the
    // start of a pre-release. "v1.5.0-rc.1+b-7" splits into "1.5.0" and "rc.1".
    core = core.substr(0, core.find('+'));
    std::string_view pre;
    if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
      pre = core.substr(dash + 1);
      core = core.substr(0, dash);
      if (pre.empty()) return std::unexpected(fmt::format("invalid version: {}", v));
    }
    return std::pair{TRY(version_numbers(core, v)), pre};
  };
  auto [na, pa] = TRY(split(a));
  auto [nb, pb] = TRY(split(b));
  // Vectors compare number by number from the left, so 1.10.0 is above 1.9.0, which a comparison
  // of the text would get wrong.
  if (na != nb) return na < nb ? -1 : 1;
  // With equal numbers, the version without a pre-release part is the higher one: 1.5.0 is above
  // 1.5.0-rc.1.
  if (pa.empty() != pb.empty()) return pa.empty() ? 1 : -1;
  return compare_prerelease(pa, pb);
}

// Gives an empty path when the link cannot be read. Once a new file has been renamed over the
// running one, Linux adds " (deleted)" to this link, so the path has to be read before an install.
fs::path current_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

Result<doc::Node> UpdaterPlugin::check(const PluginCall& call) {
  if (config_.endpoints.empty() || config_.pubkey.empty()) {
    // exchange() answers the earlier value, so the message is logged at the first check and not at
    // each later one, even when checks overlap.
    if (!said_off_.exchange(true))
      ZR_LOG(Info, kTarget, "Updates are off: this build has no update endpoint or public key");
    return doc::Node::null();
  }
  // Parsed here just to fail early: an unreadable key is reported before an endpoint is asked.
  if (Result<MinisignKey> key = MinisignKey::parse(config_.pubkey); !key)
    return std::unexpected(fmt::format("the build's update key is unreadable: {}", key.error()));

  std::string last_error;
  // Endpoints are tried in order. A failed request or an unexpected status moves on to the next,
  // while a 204 or a 200 settles the check, even when the 200's body turns out to be unusable. An
  // address with a refused scheme also ends the check at once.
  for (const std::string& endpoint : config_.endpoints) {
    std::string url = replace_all(endpoint, "{{target}}", config_.target);
    url = replace_all(url, "{{arch}}", config_.arch);
    url = replace_all(url, "{{current_version}}", config_.current_version);
    const UrlScope* scope = TRY(scope_for(url, call.host.bridge_mode()));
    std::string body;
    Result<HttpHead> head = perform_request(
        answer_request(url, config_.answer_deadlines), *scope, call.stop, nullptr,
        [](const HttpHead&) { return true; },
        [&](std::string_view chunk) {
          body.append(chunk);
          // Tested after the append, so a body of exactly 1048576 bytes still passes and one byte
          // more stops the transfer.
          return body.size() <= kMaxAnswer;
        });
    if (!head) {
      last_error = head.error();
      continue;
    }
    // "No content" is the server's way to say there is nothing newer.
    if (head->status == 204) return doc::Node::null();
    if (head->status != 200) {
      last_error = fmt::format("{} answered {}", url, head->status);
      continue;
    }
    Result<doc::Node> release = doc::parse_json(body);
    if (!release || release->kind != doc::Kind::Map)
      return std::unexpected(std::string("the update answer is not a JSON object"));
    Args a(*release, "check");
    auto field = [&](std::string_view key) -> Result<std::string> {
      Result<std::optional<std::string>> v = a.opt_string(key);
      // A missing, empty or non-string member gets the same message, since none of them can be
      // used.
      if (!v || !*v || (*v)->empty()) return std::unexpected(fmt::format("the update answer has no \"{}\"", key));
      return std::move(**v);
    };
    std::string version = TRY(field("version"));
    std::string file_url = TRY(field("url"));
    std::string signature = TRY(field("signature"));
    // Dropped so that "v1.6.0" and "1.6.0" are the same text when signed_version() compares them.
    if (version.starts_with('v')) version.erase(0, 1);
    // Equal or older means no update: a build at 1.5.0 that is offered 1.5.0-rc.2 answers null. A
    // version that cannot be parsed is an error instead.
    if (TRY(compare_versions(version, config_.current_version)) <= 0) return doc::Node::null();
    // The answer's version is not signed: the release counts only as the
    // version its signature's trusted comment names.
    TRY(scope_for(file_url, call.host.bridge_mode()));
    TRY(signed_version(signature, version));

    // Registered after the checks have passed, so an id the page holds stands for a release with
    // an accepted address and a signed version.
    auto update = std::make_shared<Update>();
    update->version = version;
    update->url = file_url;
    update->signature = std::move(signature);
    doc::Node out = doc::Node::map();
    out.add("rid", doc::Node::u64(call.host.resources().add(update)));
    out.add("currentVersion", doc::Node::string(config_.current_version));
    out.add("version", doc::Node::string(version));
    const doc::Node* date = member(*release, "pub_date");
    out.add("date", date && date->kind == doc::Kind::String ? *date : doc::Node::null());
    const doc::Node* notes = member(*release, "notes");
    out.add("body", notes && notes->kind == doc::Kind::String ? *notes : doc::Node::null());
    // Comes last because `date` and `notes` point into this node, and moving it earlier would
    // leave them pointing at emptied data.
    out.add("rawJson", std::move(*release));
    return out;
  }
  // No endpoint answered: the page tells this apart from a refused release.
  return std::unexpected(fmt::format("{}: {}", kNoReleaseAnswer, last_error));
}

// Ties the offered version to the signature. Without it, an old release with a genuine signature
// could be offered under a newer number and pass the file check. `version` must come without a
// leading "v", as check() stores it.
Status<> UpdaterPlugin::signed_version(const std::string& signature_text, const std::string& version) const {
  const MinisignKey key = TRY(MinisignKey::parse(config_.pubkey));
  Result<MinisignSignature> signature = MinisignSignature::parse(signature_text);
  if (!signature) return std::unexpected(fmt::format("the update's signature is unreadable: {}", signature.error()));
  // Must come before the field is read: until the global signature matches, the comment is just
  // text from the answer.
  if (Status<> ok = verify_trusted_comment(key, *signature); !ok)
    return std::unexpected(fmt::format("the update was refused: {}", ok.error()));
  std::optional<std::string> named = trusted_comment_field(*signature, "version");
  if (!named) return std::unexpected(std::string("the update was refused: its signature names no version"));
  if (named->starts_with('v')) named->erase(0, 1);
  // Compared as text, not by rank, so "1.6.0" and "1.6.0+b1" do not match although
  // compare_versions() calls them equal.
  if (*named != version)
    return std::unexpected(fmt::format("the update was refused: it is offered as version {} but signed as version {}",
                                       version, *named));
  return {};
}

Result<doc::Node> UpdaterPlugin::download(const PluginCall& call, bool then_install) {
  Args a(call);
  const uint32_t rid = TRY(a.rid());
  // This shared pointer keeps the update alive for the whole download even if the page closes the
  // id meanwhile.
  std::shared_ptr<Update> update = call.host.resources().get<Update>(rid);
  if (!update) return std::unexpected(fmt::format("no update has the resource id {}", rid));
  const doc::Node* on_event = member(a.root(), "onEvent");
  const doc::Node channel = on_event ? *on_event : doc::Node::null();
  const MinisignKey key = TRY(MinisignKey::parse(config_.pubkey));
  Result<MinisignSignature> signature = MinisignSignature::parse(update->signature);
  if (!signature) return std::unexpected(fmt::format("the update's signature is unreadable: {}", signature.error()));
  const UrlScope* scope = TRY(scope_for(update->url, call.host.bridge_mode()));

  // The release's signed version again: the answer may have changed since.
  TRY(signed_version(update->signature, update->version));

  AppHandle& app = call.host.app();
  // Owned locally until the signature is verified, so each return before that closes and deletes
  // the partial file.
  std::unique_ptr<KeptFile> file = TRY(new_kept_file(config_.executable));
  const uint64_t limit = config_.max_update_bytes;
  uint64_t received = 0;
  uint32_t status = 0;
  bool too_large = false, unwritable = false;
  HttpRequest request = file_request(update->url);
  request.deadlines = config_.file_deadlines;
  Result<HttpHead> head = perform_request(
      request, *scope, call.stop, nullptr,
      [&](const HttpHead& h) {
        // Kept for the body callback, which sees just the bytes and has to know whether they are
        // the update or an error page.
        status = h.status;
        if (status != 200) return true;  // reported below
        // A declared length over the limit ends the download before a byte is written or an event
        // sent.
        too_large = h.content_length && *h.content_length > limit;
        if (too_large) return false;
        (void)app.emit("updater-download-progress",
                       progress(channel, "Started",
                                std::pair{std::string_view("contentLength"),
                                          h.content_length ? doc::Node::u64(*h.content_length) : doc::Node::null()}));
        return true;
      },
      [&](std::string_view chunk) {
        if (status != 200) return true;
        // Counted as well as declared, because the length may be absent or differ from what
        // arrives.
        received += chunk.size();
        // Sets the flag and returns false in one expression; the flag tells the code after the
        // request why the transfer stopped.
        if (received > limit) return !(too_large = true);
        if (!write_all(file->fd, chunk)) return !(unwritable = true);
        (void)app.emit("updater-download-progress",
                       progress(channel, "Progress", std::pair{std::string_view("chunkLength"), doc::Node::u64(chunk.size())}));
        return true;
      });
  // The reasons set by the callbacks are looked at before `head`, so the message names the real
  // cause and not merely an interrupted request.
  if (too_large)
    return std::unexpected(fmt::format("the update download failed: the update is larger than the limit of {}", size_text(limit)));
  if (unwritable)
    return std::unexpected(fmt::format("the update download failed: cannot write {}: {}", file->path.string(), std::strerror(errno)));
  if (!head) return std::unexpected(fmt::format("the update download failed: {}", head.error()));
  if (head->status != 200) return std::unexpected(fmt::format("the update download failed: the server answered {}", head->status));
  // Verifies through the descriptor that was written, so the bytes checked are those of this very
  // file and not of whatever its path may name.
  if (Status<> ok = verify_minisign_file(key, *signature, file->fd); !ok)
    return std::unexpected(fmt::format("the update was refused: {}", ok.error()));
  (void)app.emit("updater-download-progress", progress(channel, "Finished", std::nullopt));
  {
    std::lock_guard lock(update->mu);
    // If an earlier download of this update was still waiting, the assignment deletes its file.
    update->verified = std::move(file);
  }
  // The lock above has ended with its block; install() takes the same mutex, which a thread cannot
  // lock twice.
  if (then_install) return install(call);
  return doc::Node::null();
}

Result<doc::Node> UpdaterPlugin::install(const PluginCall& call) {
  Args a(call);
  const uint32_t rid = TRY(a.rid());
  std::shared_ptr<Update> update = call.host.resources().get<Update>(rid);
  if (!update) return std::unexpected(fmt::format("no update has the resource id {}", rid));
  // Held to the end, so two installs cannot rename the same file and a download cannot swap it
  // halfway through.
  std::lock_guard lock(update->mu);
  if (!update->verified) return std::unexpected(std::string("the update has not been downloaded"));
  const fs::path exe = config_.executable;
  struct stat st {};
  if (exe.empty() || ::stat(exe.c_str(), &st) != 0)
    return std::unexpected(fmt::format("cannot install the update: the executable {} is not there", exe.string()));
  // The verified file is beside the executable: it takes the mode and,
  // once on disk, the executable's name in one rename.
  KeptFile& kept = *update->verified;
  // A rename between folders might cross file systems, so it is refused with a clear reason before
  // anything changes.
  if (kept.path.parent_path() != exe.parent_path())
    return std::unexpected(fmt::format("cannot install the update: it was kept outside {}", exe.parent_path().string()));
  // The order matters. mkostemp creates a file only its owner can read and write, so it first
  // takes the old mode, such as 0755; fsync then puts the contents on disk, so that a crash after
  // the rename does not leave an incomplete program under the name. A failure at any step stops
  // the rest, and the old executable stays in place.
  if (::fchmod(kept.fd, st.st_mode & 07777) != 0 || ::fsync(kept.fd) != 0 || ::rename(kept.path.c_str(), exe.c_str()) != 0)
    return std::unexpected(fmt::format("cannot install the update: {}: {}", exe.string(), std::strerror(errno)));
  kept.path.clear();  // it is the executable now
  // With the path cleared this just closes the descriptor. `kept` refers to the object freed here
  // and must not be used below; a second install now reports that nothing has been downloaded.
  update->verified.reset();
  ZR_LOG(Info, kTarget, "Installed version {} into {}", update->version, exe.string());
  return doc::Node::null();
}

std::optional<Result<doc::Node>> UpdaterPlugin::invoke(const PluginCall& call) {
  if (call.command == "check") return check(call);
  if (call.command == "download") return download(call, false);
  if (call.command == "download_and_install") return download(call, true);
  if (call.command == "install") return install(call);
  return std::nullopt;
}

}  // namespace zr::shell::plugins
