// The tests' FUSE mounts, and the watchers that take them down after a killed test.
#include "tests/support/mounts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmux.h"

namespace varnalo::test {

namespace fs = std::filesystem;

namespace {

std::string q(const fs::path& p) { return testing::shell_quote(p.string()); }

// A port on 127.0.0.1 that nothing listens on now.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(s);
  return port;
}

// Waits for a program that starts in the background to say it is up; bounded for a loaded
// machine, where it still takes well under a second.
template <typename Up>
bool wait_until(Up up) {
  for (int i = 0; i < 300; ++i) {
    if (up()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

std::optional<std::string> fuse_mount_refused() {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return "a FUSE mount needs root and /dev/fuse";
  return std::nullopt;
}

MountWatcher::MountWatcher(const std::string& undo) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  // Whatever came through the pipe says the test took the mount down itself.
  const std::string script = "[ -n \"$(cat)\" ] || { " + undo + "; } >/dev/null 2>&1";
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe after a fork in a threaded process, up to the exec. The
    // watcher leaves the test's process tree and group, so that a kill of those spares it.
    if (::fork() != 0) ::_exit(0);
    (void)::setsid();
    (void)::dup2(ends[0], 0);
    const int null = ::open("/dev/null", O_RDWR);
    (void)::dup2(null, 1);
    (void)::dup2(null, 2);
    (void)::close_range(3, ~0U, 0);
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[0]);
  if (child < 0) {
    ::close(ends[1]);
    return;
  }
  int status = 0;
  (void)::waitpid(child, &status, 0);
  fd_ = ends[1];
}

MountWatcher& MountWatcher::operator=(MountWatcher&& other) noexcept {
  if (this != &other) {
    done();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void MountWatcher::done() noexcept {
  if (fd_ < 0) return;
  (void)!::write(fd_, "x", 1);
  ::close(fd_);
  fd_ = -1;
}

ExfatMount::ExfatMount(const fs::path& dir) : image_(dir / "exfat.img"), mount_(dir / "mnt") {
  fs::create_directories(mount_);
  if (run_shell("truncate -s 64M " + q(image_) + " && mkfs.exfat " + q(image_)).status != 0) return;
  const ShellRun loop = run_shell("losetup -f --show " + q(image_));
  if (loop.status != 0) return;
  loop_ = loop.out.substr(0, loop.out.find('\n'));
  watcher_ = MountWatcher("umount -l " + q(mount_) + "; losetup -d " + q(loop_));
  mounted_ = mount();
}

ExfatMount::~ExfatMount() {
  // A descriptor a failed test left open makes the mount busy: then it goes lazily.
  if (mounted_ && run_shell("umount " + q(mount_)).status != 0) (void)run_shell("umount -l " + q(mount_));
  if (!loop_.empty()) (void)run_shell("losetup -d " + q(loop_));
  watcher_.done();
}

::testing::AssertionResult ExfatMount::remount() {
  // A failed umount (a descriptor held open inside) leaves it mounted: it stays marked up,
  // so it is still taken down at the end.
  if (const ShellRun down = run_shell("umount " + q(mount_)); down.status != 0) {
    return ::testing::AssertionFailure() << "could not unmount " << mount_.string() << ": " << down.out;
  }
  mounted_ = mount();
  if (!mounted_) return ::testing::AssertionFailure() << "could not mount " << mount_.string() << " again";
  return ::testing::AssertionSuccess();
}

bool ExfatMount::mount() const {
  return run_shell("mount.exfat-fuse " + q(loop_) + " " + q(mount_)).status == 0;
}

SshfsMount::SshfsMount(const fs::path& dir, const fs::path& served, std::string options)
    : mount_(dir / "sshfs"), served_(served), options_(std::move(options)) {
  fs::create_directories(mount_);
  if (!serve(dir / "sshd")) return;
  watcher_ = MountWatcher("umount -l " + q(mount_) + "; kill " + std::to_string(sshd_));
}

bool SshfsMount::serve(const fs::path& dir) {
  fs::create_directories(dir);
  const ShellRun keys = run_shell("ssh-keygen -q -t ed25519 -N '' -f " + q(dir / "host_key") +
                                  " && ssh-keygen -q -t ed25519 -N '' -f " + q(dir / "client_key") + " && cp " +
                                  q(dir / "client_key.pub") + " " + q(dir / "authorized_keys") +
                                  " && mkdir -p /run/sshd");
  if (keys.status != 0) {
    why_ = "no keys for the sshd: " + keys.out;
    return false;
  }
  const ShellRun sshd_path = run_shell("command -v sshd");
  if (sshd_path.status != 0) {
    why_ = "no sshd";
    return false;
  }
  const std::string sshd = sshd_path.out.substr(0, sshd_path.out.find('\n'));
  // A port taken between the look and the sshd's bind is tried again with another.
  for (int attempt = 0; attempt < 3 && !mounted_; ++attempt) {
    const int port = free_port();
    const fs::path pid_file = dir / "sshd.pid";
    fs::remove(pid_file);
    write_file(dir / "sshd_config", "Port " + std::to_string(port) +
                                        "\n"
                                        "ListenAddress 127.0.0.1\n"
                                        "HostKey " + (dir / "host_key").string() + "\n" +
                                        "AuthorizedKeysFile " + (dir / "authorized_keys").string() + "\n" +
                                        "PidFile " + pid_file.string() + "\n" +
                                        "PermitRootLogin prohibit-password\n"
                                        "PasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\n"
                                        "UsePAM no\n"
                                        "StrictModes no\n"
                                        "Subsystem sftp internal-sftp\n");
    // sshd wants its own absolute path; it goes to the background once it listens.
    const ShellRun started =
        run_shell(q(sshd) + " -f " + q(dir / "sshd_config") + " -E " + q(dir / "sshd.log"));
    if (started.status != 0) {
      why_ = "the sshd did not start: " + started.out;
      continue;
    }
    const auto written = [&] {
      std::error_code err;
      const auto size = fs::file_size(pid_file, err);
      return !err && size > 0;
    };
    if (!wait_until(written)) {
      why_ = "the sshd wrote no pid file";
      continue;
    }
    std::ifstream(pid_file) >> sshd_;
    const ShellRun mounted = run_shell(
        "sshfs -p " + std::to_string(port) + " -o IdentityFile=" + (dir / "client_key").string() +
        ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR" +
        (options_.empty() ? "" : " -o " + testing::shell_quote(options_)) + " root@127.0.0.1:" + q(served_) + " " +
        q(mount_));
    mounted_ = mounted.status == 0;
    if (!mounted_) {
      why_ = "sshfs did not mount: " + mounted.out;
      if (sshd_ > 0) ::kill(sshd_, SIGTERM);
      sshd_ = -1;
    }
  }
  return mounted_;
}

SshfsMount::~SshfsMount() {
  if (mounted_ && run_shell("umount " + q(mount_)).status != 0) (void)run_shell("umount -l " + q(mount_));
  if (sshd_ > 0) ::kill(sshd_, SIGTERM);
  watcher_.done();
}

ReadOnlyView::ReadOnlyView(const fs::path& dir, const fs::path& folder) : mount_(dir / "ro") {
  fs::create_directories(mount_);
  watcher_ = MountWatcher("umount -l " + q(mount_));
  // A bind mount takes the ro flag only when remounted.
  mounted_ = run_shell("mount --bind " + q(folder) + " " + q(mount_)).status == 0;
  if (mounted_ && run_shell("mount -o remount,bind,ro " + q(mount_)).status != 0) {
    (void)run_shell("umount " + q(mount_));
    mounted_ = false;
  }
}

ReadOnlyView::~ReadOnlyView() {
  if (mounted_ && run_shell("umount " + q(mount_)).status != 0) (void)run_shell("umount -l " + q(mount_));
  watcher_.done();
}

std::string size_and_checksum(std::string_view bytes) {
  // FNV-1a: enough to tell two recordings apart, and nothing to link.
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%zu bytes, checksum %016llx", bytes.size(), static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace varnalo::test
