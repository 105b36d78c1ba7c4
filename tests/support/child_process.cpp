/*
 * Starts a program with its three standard streams on pipes and gathers what it prints. Start
 * forks and launches two reader threads, which fill m_lines and m_stderr under m_mutex until their
 * pipes end; Lines and Stderr hand out copies made under the same lock. An m_exitCode below zero
 * means the child has not been reaped, and Signal, Wait and the destructor go by that. RunProgram
 * shows the usual order: Start, CloseInput, Wait, then the results.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace mdtest {

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && m_exitCode < 0) {
        kill(m_pid, SIGKILL);
        Wait(10000);
    }
    CloseInput();
    // A Wait that saw the exit has joined the readers already, and a thread may be joined only
    // once, hence the test.
    if (m_outReader.joinable()) m_outReader.join();
    if (m_errReader.joinable()) m_errReader.join();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string* error) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        if (error) *error = strerror(errno);
        return false;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = strerror(errno);
        return false;
    }
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The copies on 0, 1 and 2 are enough. A child that kept in[1] would hold its own input
        // open and never see end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        execv(args[0], args.data());
        // A failed exec shows only as exit code 127 from Wait, since Start still returns true.
        _exit(127);
    }
    // While the parent held the write ends of out and err, the readers would never get the end of
    // file that stops them.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Our end of the input must not leak into later children.
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    fcntl(err[0], F_SETFD, FD_CLOEXEC);
    m_pid = pid;
    m_stdin = in[1];
    int outFd = out[0], errFd = err[0];
    m_outReader = std::thread([this, outFd] { ReadAll(outFd, true); });
    m_errReader = std::thread([this, errFd] { ReadAll(errFd, false); });
    return true;
}

void ChildProcess::ReadAll(int fd, bool isStdout) {
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Locked only after read returns, so a silent child does not block callers of Lines or
        // Stderr.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!isStdout) {
            m_stderr.append(buffer, static_cast<size_t>(n));
            continue;
        }
        m_partial.append(buffer, static_cast<size_t>(n));
        size_t end;
        // With "ab\ncd" in m_partial, "ab" becomes a line and "cd" stays until its newline
        // arrives; a last line without one never reaches m_lines.
        while ((end = m_partial.find('\n')) != std::string::npos) {
            m_lines.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
    }
    close(fd);
}

bool ChildProcess::Write(const std::string& text) {
    if (m_stdin < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(m_stdin, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ChildProcess::CloseInput() {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
}

void ChildProcess::Signal(int signal) {
    // A reaped pid may already belong to another process, so nothing is sent once the exit code is
    // known.
    if (m_pid > 0 && m_exitCode < 0) kill(m_pid, signal);
}

int ChildProcess::Wait(int timeoutMs) {
    if (m_exitCode >= 0 || m_pid <= 0) return m_exitCode;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Joining here makes Lines and Stderr complete once Wait has returned an exit code.
            // After a timeout they may still grow.
            if (m_outReader.joinable()) m_outReader.join();
            if (m_errReader.joinable()) m_errReader.join();
            return m_exitCode;
        }
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> ChildProcess::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::string ChildProcess::Stderr() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stderr;
}

bool ChildProcess::WaitForLines(const std::function<bool(const std::vector<std::string>&)>& done,
                                int timeoutMs) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done(Lines())) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
    ProgramResult result;
    ChildProcess child;
    std::string error;
    if (!child.Start(argv, &error)) {
        result.err = error;
        return result;
    }
    child.CloseInput();
    result.code = child.Wait(timeoutMs);
    result.lines = child.Lines();
    result.err = child.Stderr();
    return result;
}

std::string SelfDir() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return "./";
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace mdtest
