// The POSIX side of the tools' platform interface: dlopen, BSD sockets, sigaction, iconv,
// fork and exec.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <iconv.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"

namespace mdtools {

namespace {

// Wraps POSIX calls so that what an open returns is owned by an object whose destructor closes it:
// the factories build a PosixLibrary, a socket class or a PosixChild after their last step
// succeeded, and close what they opened when one fails. A signal reaches the program through
// g_interrupted: the handler stores it, a blocked poll or read breaks off with EINTR, and the
// caller then asks Interrupted. SpawnChild hands its pipe ends and the process id to PosixChild,
// where PollExit collects the exit code that Stop relies on.
class PosixLibrary : public SharedLibrary {
  public:
    explicit PosixLibrary(void* handle) : m_handle(handle) {}
    ~PosixLibrary() override { dlclose(m_handle); }
    void* Symbol(const char* name) override { return dlsym(m_handle, name); }

  private:
    void* m_handle;
};

class PosixUdpSender : public UdpSender {
  public:
    explicit PosixUdpSender(int fd) : m_fd(fd) {}
    ~PosixUdpSender() override { close(m_fd); }
    bool Send(const void* data, size_t length, std::string* error) override {
        // The socket is connected, so no address is given. A connected UDP socket may also report
        // here that an earlier datagram was refused, so a failure need not concern this one.
        if (send(m_fd, data, length, 0) == static_cast<ssize_t>(length)) return true;
        if (error != nullptr) *error = strerror(errno);
        return false;
    }

  private:
    int m_fd;
};

class PosixUdpReceiver : public UdpReceiver {
  public:
    PosixUdpReceiver(int fd, int port) : m_fd(fd), m_port(port) {}
    ~PosixUdpReceiver() override { close(m_fd); }
    int Port() const override { return m_port; }
    long Receive(void* buffer, size_t size) override {
        // The wait is bounded by the SO_RCVTIMEO that OpenUdpReceiver sets; running out comes back
        // as -1. An empty datagram gives 0, and one longer than `size` is cut to it.
        ssize_t n = recv(m_fd, buffer, size, 0);
        return n < 0 ? -1 : static_cast<long>(n);
    }

  private:
    int m_fd;
    int m_port;
};

// Set by the signal handler and read from ordinary code, hence atomic. Nothing sets it back to
// false.
std::atomic<bool> g_interrupted{false};

// Does no more than store the flag, because a signal can arrive in the middle of malloc or stdio,
// where calling them again could deadlock.
void OnInterrupt(int) {
    g_interrupted.store(true);
}

}  // namespace

std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path, std::string* error) {
    // RTLD_LOCAL keeps the plug-in's symbols to itself, as a host loads several plug-ins.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror forgets its message once it is read, so it is called once and the pointer kept.
        // RTLD_NOW above makes an unresolved symbol fail here instead of at its first call.
        const char* reason = dlerror();
        if (error != nullptr) *error = reason != nullptr ? reason : "dlopen failed";
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new PosixLibrary(handle));
}

std::string DefaultPluginFileName() {
    return "libmdlink.so";
}

std::string ExecutableDir() {
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    // "/opt/tools/mdhost" has its last slash at index 10, so the first 11 characters,
    // "/opt/tools/", are returned.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::unique_ptr<UdpSender> OpenUdpSender(const std::string& host, int port, std::string* error) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // getaddrinfo reports through its return value, which has its own texts; errno need not be
        // set.
        if (error != nullptr) *error = gai_strerror(rc);
        return nullptr;
    }
    int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    // The first address found is the one tried. Connecting a UDP socket sends nothing: it fixes
    // the peer for send, and success does not mean that anyone listens there.
    if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        if (error != nullptr) *error = strerror(errno);
        if (fd >= 0) close(fd);
        freeaddrinfo(found);
        return nullptr;
    }
    freeaddrinfo(found);
    return std::unique_ptr<UdpSender>(new PosixUdpSender(fd));
}

std::unique_ptr<UdpReceiver> OpenUdpReceiver(int timeoutMs, std::string* error) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel choose a free one; getsockname below overwrites this
    // struct with the address really bound, and the port is read from there.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // 2500 ms becomes 2 s and 500000 µs. A timeout of 0 means to the socket that it waits without
    // limit.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // The chain stops at the first call that fails, so errno still belongs to that call when its
    // text is taken, before close can change it.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        if (error != nullptr) *error = strerror(errno);
        if (fd >= 0) close(fd);
        return nullptr;
    }
    return std::unique_ptr<UdpReceiver>(new PosixUdpReceiver(fd, ntohs(address.sin_port)));
}

bool SampleProcessResources(long id, long* rssKb, int* openFiles) {
    *rssKb = 0;
    *openFiles = 0;
    std::string base = "/proc/" + std::to_string(id);
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line looks like "VmRSS:   5124 kB": atol skips the blanks and stops at the unit,
        // giving 5124.
        if (line.compare(0, 6, "VmRSS:") == 0) *rssKb = atol(line.c_str() + 6);
    }
    std::string fdDir = base + "/fd";
    if (DIR* fds = opendir(fdDir.c_str())) {
        // Descriptors are listed by number, so a leading dot marks just "." and "..". A process
        // that samples itself also counts the descriptor opendir uses.
        while (dirent* entry = readdir(fds))
            if (entry->d_name[0] != '.') ++*openFiles;
        closedir(fds);
    }
    return true;
}

void InstallInterruptHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read of the script returns with EINTR
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader of our output that goes away must not kill us before the clean stop.
    signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() {
    return g_interrupted.load();
}

int ReadStdinBytes(std::string* bytes, int timeoutMs) {
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    // The end of the input and a closed pipe wake poll as well; read then returns 0, which becomes
    // -1 below.
    int ready = poll(&fd, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) return -1;
    // A timeout and a signal both give 0; the caller tells them apart with Interrupted.
    if (ready <= 0) return 0;
    char buffer[4096];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) return 0;
    if (n <= 0) return -1;
    bytes->append(buffer, static_cast<size_t>(n));
    return 1;
}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}

unsigned ProcessId() {
    return static_cast<unsigned>(getpid());
}

struct tm LocalTm(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    return local;
}

namespace {

std::string Convert(const std::string& in, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    // A system without this conversion gets its text back unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out;
    char buffer[4096];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof(buffer);
        // iconv moves src and dst on as far as it got. E2BIG just means that the 4096 bytes are
        // full: they are appended and the loop goes on with an empty buffer.
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, sizeof(buffer) - dstLeft);
        // src now stands at the byte that is invalid or starts an incomplete character. "A"
        // followed by a lone D6 at the end of GBK text yields "A" and then D6 itself. Skipping one
        // byte also guarantees that the loop ends.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // Keep a byte that does not convert and go on after it.
            out.push_back(*src);
            ++src;
            --srcLeft;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

bool IsPlainFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void UseUtf8Console() {}

std::string GbkToUtf8(const std::string& gbk) {
    return Convert(gbk, "UTF-8", "GBK");
}
std::string Utf8ToGbk(const std::string& utf8) {
    return Convert(utf8, "GBK", "UTF-8");
}

bool MoveOver(const std::string& from, const std::string& to, std::string* reason) {
    // rename replaces `to` in one step, but cannot cross file systems; then it fails and both
    // files stay as they were.
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    if (reason) *reason = strerror(errno);
    return false;
}

bool ReplaceOpenFile(const std::string& from, const std::string& to, std::string* reason) {
    // An open reader does not hinder a rename here: it keeps reading the old file, while later
    // opens get the new one.
    return MoveOver(from, to, reason);
}

std::string PosixShellPath(const std::string& path) {
    return path;
}

int RunPosixShell(const std::string& script, int timeoutMs, std::string* reason) {
    pid_t child = fork();
    if (child < 0) {
        if (reason) *reason = std::string("fork: ") + strerror(errno);
        return -1;
    }
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        // _exit and not exit: the child holds copies of this process's stdio buffers and exit
        // handlers, which must not be flushed or run twice.
        _exit(127);
    }
    // Polls every 5 ms and counts the sleeps, not the clock, so the real limit is a little longer.
    // With timeoutMs 12 it looks at 0, 5, 10 and 15 and then kills; with 0 it looks once.
    for (int waited = 0;; waited += 5) {
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) {
            if (reason) *reason = std::string("waitpid: ") + strerror(errno);
            return -1;
        }
        if (waited >= timeoutMs) {
            kill(child, SIGKILL);
            // Waits for the killed shell so that no zombie is left behind.
            waitpid(child, &status, 0);
            if (reason)
                *reason = "the shell did not end within " + std::to_string(timeoutMs) + " ms";
            return -1;
        }
        usleep(5000);
    }
}

bool WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // One call may write less than asked. If 4 of 10 bytes for offset 100 are taken, the next
        // call writes 6 at offset 104.
        ssize_t n =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // close may report a write error that was delayed, as on a network file system, so its result
    // counts too.
    return close(fd) == 0 && done == bytes.size();
}

bool Truncate(const std::string& path, uint64_t size) {
    return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

std::string MakeTempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/mdlink-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy ending in a zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
}

void RemoveTree(const std::string& path) {
    // FTW_DEPTH visits a folder after its contents, since remove takes a folder only when it is
    // empty. FTW_PHYS removes a symbolic link itself and does not follow it out of the tree.
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat*, int, struct FTW*) { return ::remove(entry); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void* HoldWithoutWriteSharing(const std::string&, bool* supported) {
    *supported = false;
    return nullptr;
}

void ReleaseFile(void*) {}

bool IsHeldOpen(const std::string&, bool* supported) {
    *supported = false;
    return false;
}

namespace {

// Retries after a signal: the handlers are installed without SA_RESTART, so a Ctrl-C would
// otherwise look like a read error on the child's pipe.
long ReadSome(int fd, char* buffer, size_t size) {
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

// The -1 makes a second close do nothing; the number may by then belong to another open file.
void CloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

class PosixChild : public ChildHandle {
  public:
    PosixChild(pid_t pid, int input, int output, int error)
        : m_pid(pid), m_input(input), m_output(output), m_error(error) {}
    ~PosixChild() override {
        CloseFd(&m_input);
        CloseFd(&m_output);
        CloseFd(&m_error);
    }
    long ReadOutput(char* buffer, size_t size) override { return ReadSome(m_output, buffer, size); }
    long ReadError(char* buffer, size_t size) override {
        // Without an error pipe the stream reads as already ended, not as an error.
        return m_error < 0 ? 0 : ReadSome(m_error, buffer, size);
    }
    bool WriteInput(const char* data, size_t size) override {
        if (m_input < 0) return false;
        size_t done = 0;
        while (done < size) {
            // Writing to a child that closed its input fails with EPIPE only while SIGPIPE is
            // ignored, as InstallInterruptHandler arranges; by default the signal would end this
            // process.
            ssize_t n = write(m_input, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void CloseInput() override { CloseFd(&m_input); }
    bool Stop(ChildStop how) override {
        // Once PollExit has collected the child, its id may be given to another process, which
        // must not receive the signal.
        if (m_exitCode >= 0) return false;
        int signal = how == ChildStop::kInterrupt   ? SIGINT
                     : how == ChildStop::kTerminate ? SIGTERM
                                                    : SIGKILL;
        return kill(m_pid, signal) == 0;
    }
    int PollExit() override {
        if (m_exitCode >= 0) return m_exitCode;
        int status = 0;
        // waitpid reports an ended child once, so the code is kept for later calls. A child ended
        // by signal 15 gives 143.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_exitCode;
    }
    long Id() const override { return static_cast<long>(m_pid); }

  private:
    pid_t m_pid;
    int m_input, m_output, m_error;
    int m_exitCode = -1;
};

}  // namespace

std::unique_ptr<ChildHandle> SpawnChild(const std::vector<std::string>& argv,
                                        const ChildStdio& stdio, std::string* error) {
    // Every descriptor is opened close-on-exec: later children must not hold our ends open.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // Index 0 is the read end and 1 the write end, as pipe2 fills them. The child gets in[0],
    // out[1] and err[1]; this process keeps the others.
    auto closeAll = [&] {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) CloseFd(fd);
    };
    bool ok = pipe2(out, O_CLOEXEC) == 0;
    if (ok && stdio.inputPipe) {
        ok = pipe2(in, O_CLOEXEC) == 0;
    } else if (ok) {
        in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ok = in[0] >= 0;
    }
    if (ok && stdio.errorPipe) {
        ok = pipe2(err, O_CLOEXEC) == 0;
    } else if (ok) {
        const std::string& path = stdio.errorFile.empty() ? "/dev/null" : stdio.errorFile;
        err[1] = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ok = err[1] >= 0;
        if (!ok && error) *error = "cannot open " + path + ": " + strerror(errno);
    }
    if (!ok) {
        // Fills an empty *error only, which keeps the more exact message about the error file.
        // errno is read before closeAll can change it.
        if (error && error->empty()) *error = strerror(errno);
        closeAll();
        return nullptr;
    }
    // Built before fork: in a program with threads the child may inherit a locked allocator, so
    // after fork it must not allocate. The pointers borrow argv's strings.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = strerror(errno);
        closeAll();
        return nullptr;
    }
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    // Were out[1] left open here, ReadOutput would wait for ever after the child's exit, because
    // the pipe would still have a writer.
    CloseFd(&in[0]);
    CloseFd(&out[1]);
    CloseFd(&err[1]);
    return std::unique_ptr<ChildHandle>(new PosixChild(pid, in[1], out[0], err[0]));
}

}  // namespace mdtools
