#include "support/sandbox.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kest::test {
namespace {

bool g_in_sandbox = false;

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "kest test sandbox: %s failed: %s\n", what, std::strerror(errno));
    std::fflush(stderr);
    _exit(2);
}

void MountOrDie(const char* source, const char* target, const char* type, unsigned long flags,
                const char* data = nullptr) {
    if (mount(source, target, type, flags, data) != 0) {
        std::string what = std::string("mount ") + target;
        Die(what.c_str());
    }
}

void MkdirP(const std::string& path, mode_t mode = 0755) {
    std::string cur;
    for (size_t i = 0; i < path.size(); ++i) {
        cur.push_back(path[i]);
        if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
            if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) {
                std::string what = "mkdir " + cur;
                Die(what.c_str());
            }
        }
    }
}

bool IsUnder(const std::string& path, const char* top) {
    size_t n = std::strlen(top);
    return path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/');
}

// Directories the tests need that the sandbox would hide: the build tree, the
// working directory and the source tree when they lie under a covered path.
struct Exposed {
    std::string path;
    int fd;
};

std::vector<Exposed> CollectExposed() {
    std::vector<std::string> candidates;
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        std::string exe(buf);
        candidates.push_back(exe.substr(0, exe.rfind('/')));
    }
    if (getcwd(buf, sizeof buf)) candidates.emplace_back(buf);
    for (const char* var : {"KEST_SOURCE_DIR", "KEST_BUILD_DIR"}) {
        if (const char* v = std::getenv(var)) candidates.emplace_back(v);
    }
    static const char* const kCovered[] = {"/tmp", "/run", "/etc", "/usr", "/var", "/root", "/opt", "/dev"};
    std::vector<Exposed> out;
    for (auto& c : candidates) {
        if (realpath(c.c_str(), buf) == nullptr) continue;
        std::string real(buf);
        bool covered = false;
        for (const char* top : kCovered) covered = covered || IsUnder(real, top);
        if (!covered) continue;
        bool dup = false;
        for (auto& e : out) dup = dup || e.path == real;
        if (dup) continue;
        int fd = open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) out.push_back({real, fd});
    }
    return out;
}

void Overlay(const std::string& stage, const char* dir) {
    std::string name(dir);
    for (auto& ch : name) if (ch == '/') ch = '_';
    std::string upper = stage + "/ovl/" + name + "/upper", work = stage + "/ovl/" + name + "/work";
    MkdirP(upper);
    MkdirP(work);
    std::string opts = std::string("lowerdir=") + dir + ",upperdir=" + upper + ",workdir=" + work + ",redirect_dir=on";
    MountOrDie("kestsandbox", dir, "overlay", 0, opts.c_str());
}

void BringLoopbackUp() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Die("socket");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) Die("SIOCGIFFLAGS lo");
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) Die("SIOCSIFFLAGS lo");
    close(fd);
}

// Top-level folders of the unit that the host's root does not have. They
// cannot be overlaid (there is nothing below to overlay) and creating them on
// the host would leak writes out of every sandbox, so "/" itself is rebuilt
// on a tmpfs: every top-level entry of the host bound back in, these folders
// added fresh and empty, then the process pivots into it. A host that happens
// to have one of them does not lend it to the sandbox.
const char* const kUnitOnlyFolders[] = {"etc.defaults", "volume1"};

void RebuildRootWithUnitFolders() {
    const std::string stage = "/mnt";
    MountOrDie("kestsandbox-root", stage.c_str(), "tmpfs", 0, "mode=0755");
    DIR* dir = opendir("/");
    if (dir == nullptr) Die("opendir /");
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "mnt") continue;
        bool unit_only = false;
        for (const char* f : kUnitOnlyFolders) unit_only = unit_only || name == f;
        if (unit_only) continue;
        const std::string from = "/" + name, to = stage + "/" + name;
        struct stat st {};
        if (lstat(from.c_str(), &st) != 0) Die(("lstat " + from).c_str());
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX] = {};
            if (readlink(from.c_str(), target, sizeof target - 1) <= 0) Die(("readlink " + from).c_str());
            if (symlink(target, to.c_str()) != 0) Die(("symlink " + to).c_str());
        } else if (S_ISDIR(st.st_mode)) {
            if (mkdir(to.c_str(), st.st_mode & 07777) != 0) Die(("mkdir " + to).c_str());
            MountOrDie(from.c_str(), to.c_str(), "none", MS_BIND | MS_REC);
        } else if (S_ISREG(st.st_mode)) {
            int fd = open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) Die(("create " + to).c_str());
            close(fd);
            MountOrDie(from.c_str(), to.c_str(), "none", MS_BIND);
        }
    }
    closedir(dir);
    MkdirP(stage + "/mnt");
    for (const char* f : kUnitOnlyFolders) MkdirP(stage + "/" + f);
    const std::string old_root = stage + "/.kest-old-root";
    MkdirP(old_root);
    if (syscall(SYS_pivot_root, stage.c_str(), old_root.c_str()) != 0) Die("pivot_root");
    if (chdir("/") != 0) Die("chdir /");
    if (umount2("/.kest-old-root", MNT_DETACH) != 0) Die("umount old root");
    rmdir("/.kest-old-root");
}

void BuildSandbox(const std::vector<Exposed>& exposed) {
    MountOrDie("none", "/", "none", MS_REC | MS_PRIVATE);
    MountOrDie("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC);
    MountOrDie("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC);
    MountOrDie("kestsandbox-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    MkdirP("/run/lock");
    chmod("/run/lock", 01777);
    // Upper and work layers of the overlays live on a staging tmpfs that a
    // second tmpfs on /tmp hides afterwards; the overlays keep working.
    MountOrDie("kestsandbox-stage", "/tmp", "tmpfs", 0, "mode=0755");
    for (const char* dir : {"/etc", "/usr", "/var", "/root", "/opt", "/dev"}) Overlay("/tmp", dir);
    MkdirP("/dev/pts");
    MountOrDie("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620");
    MkdirP("/dev/shm");
    MountOrDie("shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    MountOrDie("kestsandbox-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    for (const auto& e : exposed) {
        MkdirP(e.path);
        std::string src = "/proc/self/fd/" + std::to_string(e.fd);
        MountOrDie(src.c_str(), e.path.c_str(), "none", MS_BIND | MS_REC);
        close(e.fd);
    }
    RebuildRootWithUnitFolders();
    BringLoopbackUp();
    sethostname("kestsandbox", 11);
}

int StatusToExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

void EnterSandbox() {
    if (geteuid() != 0) {
        std::fprintf(stderr,
                     "kest test sandbox: refusing to run tests: root is needed to enter the private "
                     "namespaces (set KEST_NO_SANDBOX=1 only for tests that touch nothing)\n");
        _exit(2);
    }
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) Die("getcwd");
    if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWUTS | CLONE_NEWIPC) != 0) {
        std::fprintf(stderr, "kest test sandbox: refusing to run tests: cannot enter private namespaces: %s\n",
                     std::strerror(errno));
        _exit(2);
    }
    pid_t init = fork();
    if (init < 0) Die("fork");
    if (init > 0) {
        // The host-side parent. After the namespace's init is gone this
        // process can no longer fork, so it must leave with _Exit.
        int status = 0;
        while (waitpid(init, &status, 0) < 0 && errno == EINTR) {}
        std::fflush(nullptr);
        _Exit(StatusToExitCode(status));
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Opened inside the new mount namespace: a bind mount cannot take its
    // source from another namespace's mount.
    std::vector<Exposed> exposed = CollectExposed();
    BuildSandbox(exposed);
    setenv("KEST_IN_SANDBOX", "1", 1);
    pid_t runner = fork();
    if (runner < 0) Die("fork runner");
    if (runner == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (chdir(cwd) != 0) Die("chdir");
        g_in_sandbox = true;
        return;
    }
    // PID 1 of the sandbox: reap everything until the runner ends. When this
    // process exits the kernel kills whatever is left in the namespace.
    int runner_status = 0;
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (pid == runner) {
            runner_status = status;
            break;
        }
    }
    std::fflush(nullptr);
    _exit(StatusToExitCode(runner_status));
}


bool InSandbox() { return g_in_sandbox; }

}  // namespace kest::test

