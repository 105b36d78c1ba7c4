// The POSIX side of mdhost's platform interface: dlopen, BSD sockets, sigaction.
#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace mdhost {

namespace {

// Owns the handle from dlopen, which must not be null. Addresses got from Symbol are dead once
// this object is gone.
class PosixLibrary : public SharedLibrary {
  public:
    explicit PosixLibrary(void* handle) : m_handle(handle) {}
    ~PosixLibrary() override { dlclose(m_handle); }
    void* Symbol(const char* name) override { return dlsym(m_handle, name); }

  private:
    void* m_handle;
};

// Owns the descriptor of a connected socket, which is why Send needs no address. On such a socket
// a send may also report that an earlier datagram was refused.
class PosixUdpSender : public UdpSender {
  public:
    explicit PosixUdpSender(int fd) : m_fd(fd) {}
    ~PosixUdpSender() override { close(m_fd); }
    bool Send(const void* data, size_t length, std::string* error) override {
        if (send(m_fd, data, length, 0) == static_cast<ssize_t>(length)) return true;
        if (error != nullptr) *error = strerror(errno);
        return false;
    }

  private:
    int m_fd;
};

// Set once and not cleared again, so an interrupt holds for the rest of the run.
std::atomic<bool> g_interrupted{false};

// Runs inside a signal handler, where few calls are allowed; keep it to this one store.
void OnInterrupt(int) {
    g_interrupted.store(true);
}

}  // namespace

std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path, std::string* error) {
    // RTLD_LOCAL keeps the plug-in's symbols to itself, as a host loads several plug-ins.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW binds all functions during the load, so an unresolved one fails here and not at its
    // first call.
    if (handle == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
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
    // readlink adds no closing NUL; the string is built from the length instead. "/opt/md/mdhost"
    // gives "/opt/md/".
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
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
    // getaddrinfo returns its own error codes, so the text comes from gai_strerror and not from
    // errno.
    if (rc != 0) {
        if (error != nullptr) *error = gai_strerror(rc);
        return nullptr;
    }
    int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    // For UDP, connect sends nothing and only fixes the peer. Only the first address found is
    // tried.
    if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        // errno is read before close and freeaddrinfo, which may change it.
        if (error != nullptr) *error = strerror(errno);
        if (fd >= 0) close(fd);
        freeaddrinfo(found);
        return nullptr;
    }
    freeaddrinfo(found);
    return std::unique_ptr<UdpSender>(new PosixUdpSender(fd));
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

// For the input "a\r\nb" this gives "a", then "b" at the end of the input, then false. The buffer
// is shared by all calls and has no lock, so read from one thread only.
bool ReadStdinLine(std::string* line) {
    // Bytes read past the line end wait here for the next call.
    static std::string pending;
    for (;;) {
        size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line->assign(pending, 0, end);
            pending.erase(0, end + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        // Checked after the search above, so complete lines already buffered are still handed out
        // after Ctrl-C.
        if (Interrupted()) return false;
        struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
        // Waits at most 100 ms at a time, so that the flag is noticed even if no signal breaks the
        // wait.
        int ready = poll(&fd, 1, 100);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        char buffer[4096];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The last line may lack its line end.
            if (pending.empty()) return false;
            line->swap(pending);
            pending.clear();
            return true;
        }
        pending.append(buffer, static_cast<size_t>(n));
    }
}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}

}  // namespace mdhost
