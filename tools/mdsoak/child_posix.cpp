/*
 * Forks and executes a program with its three standard descriptors redirected, and reads its
 * output from a pipe on a second thread. Wait is where a child is reaped: Running, the destructor
 * and RunToEnd all go through it. Once it has stored an exit code, Signal and Wait leave the
 * process id alone, as the system may reuse it.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "child.h"

namespace mdsoak {

Child::~Child() {
    if (m_pid > 0 && m_exitCode < 0) {
        kill(m_pid, SIGKILL);
        Wait(10000);
    }
    if (m_reader.joinable()) m_reader.join();
}

bool Child::Start(const std::vector<std::string>& argv, const LineHandler& onLine,
                  const std::string& errPath, std::string* error) {
    int out[2];
    if (pipe(out) != 0) {
        *error = strerror(errno);
        return false;
    }
    int err = open(errPath.empty() ? "/dev/null" : errPath.c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (err < 0 || in < 0) {
        *error = "cannot open " + errPath + ": " + strerror(errno);
        for (int fd : {err, in, out[0], out[1]})
            if (fd >= 0) close(fd);
        return false;
    }
    // Built before fork, since allocating in the child of a threaded process can deadlock. The
    // pointers borrow from argv.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        *error = strerror(errno);
        for (int fd : {err, in, out[0], out[1]}) close(fd);
        return false;
    }
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies, so these three survive execv while `in` and
        // `err` themselves close.
        dup2(in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(args[0], args.data());
        // A failed execv thus shows up as exit code 127 from Wait, not as a false Start.
        _exit(127);
    }
    // With a write end still open here, the reader would never see end of file.
    close(out[1]);
    close(err);
    close(in);
    // Later children must not hold our end open.
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    m_pid = pid;
    m_exitCode = -1;
    m_onLine = onLine;
    if (m_reader.joinable()) m_reader.join();
    int fd = out[0];
    m_reader = std::thread([this, fd] { ReadLines(fd); });
    return true;
}

void Child::ReadLines(int fd) {
    char buffer[64 * 1024];
    std::string partial;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Without a handler the pipe is still drained, or a full one would block the child.
        if (!m_onLine) continue;
        partial.append(buffer, static_cast<size_t>(n));
        size_t start = 0, end;
        while ((end = partial.find('\n', start)) != std::string::npos) {
            m_onLine(partial.substr(start, end - start));
            start = end + 1;
        }
        partial.erase(0, start);
    }
    if (m_onLine && !partial.empty()) m_onLine(partial);
    close(fd);
}

void Child::Signal(int signal) {
    if (m_pid > 0 && m_exitCode < 0) kill(m_pid, signal);
}

int Child::Wait(int timeoutMs) {
    if (m_exitCode >= 0 || m_pid <= 0) return m_exitCode;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // A child killed by SIGKILL (9) gives 137.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (m_reader.joinable()) m_reader.join();
            return m_exitCode;
        }
        // Tested after waitpid, so a timeout of 0 still polls once, which Running relies on.
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool Child::Running() {
    return m_pid > 0 && Wait(0) < 0;
}

// On a timeout it returns -1 too, and the destructor of `child` then kills the program.
int RunToEnd(const std::vector<std::string>& argv, const std::string& errPath, int timeoutMs) {
    Child child;
    std::string error;
    if (!child.Start(argv, Child::LineHandler(), errPath, &error)) return -1;
    return child.Wait(timeoutMs);
}

}  // namespace mdsoak
