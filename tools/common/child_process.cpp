/*
 * Starts a child process and collects what it writes while the caller goes on with other work.
 * Start gives standard output, and standard error when it is piped, a reader thread, so the child
 * does not stall on a full pipe. The readers store text under m_mutex, from which Lines and Stderr
 * take copies, or pass lines to a handler. Wait polls for the exit, joins the readers and then
 * records the code; until then m_exitCode stays below zero, which Stop and the destructor take as
 * a child not yet reaped.
 */
#include "child_process.h"

#include <chrono>

namespace mdtools {

ChildProcess::~ChildProcess() {
    if (m_child != nullptr && m_exitCode < 0) {
        Kill();
        Wait(10000);
    }
    CloseInput();
    // Destroying a joinable std::thread ends the program, so this also covers a Wait that timed
    // out; after one that saw the exit it does nothing.
    JoinReaders();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string* error) {
    return Start(argv, Streams(), error);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const Streams& streams,
                         std::string* error) {
    if (argv.empty() || (m_child != nullptr && Running())) {
        if (error) *error = argv.empty() ? "no program to run" : "a child is still running";
        return false;
    }
    // The readers use m_child, and assigning to a joinable std::thread ends the program, so both
    // are joined before anything is replaced.
    JoinReaders();
    ChildStdio stdio;
    stdio.inputPipe = streams.input;
    stdio.errorPipe = streams.errorFile.empty();
    stdio.errorFile = streams.errorFile;
    std::string reason;
    std::unique_ptr<ChildHandle> child = SpawnChild(argv, stdio, &reason);
    if (child == nullptr) {
        if (error) *error = reason;
        return false;
    }
    m_child = std::move(child);
    m_exitCode = -1;
    // Set before the reader starts, because TakeLine reads it without the lock.
    m_onLine = streams.onLine;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_stderr.clear();
    }
    m_outReader = std::thread([this] { ReadOutput(); });
    if (stdio.errorPipe) m_errReader = std::thread([this] { ReadError(); });
    return true;
}

void ChildProcess::TakeLine(const std::string& line) {
    if (m_onLine) {
        m_onLine(line);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
}

void ChildProcess::ReadOutput() {
    char buffer[64 * 1024];
    std::string partial;
    for (;;) {
        long n = m_child->ReadOutput(buffer, sizeof(buffer));
        if (n <= 0) break;
        // A read can end in mid-line: "ab\ncd" hands over "ab" and keeps "cd", which a following
        // "e\n" completes to "cde".
        partial.append(buffer, static_cast<size_t>(n));
        size_t start = 0, end;
        while ((end = partial.find('\n', start)) != std::string::npos) {
            TakeLine(partial.substr(start, end - start));
            start = end + 1;
        }
        partial.erase(0, start);
    }
    // A handler gets the last line even without its line end; kept lines are complete ones.
    if (m_onLine && !partial.empty()) m_onLine(partial);
}

void ChildProcess::ReadError() {
    char buffer[8192];
    for (;;) {
        long n = m_child->ReadError(buffer, sizeof(buffer));
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stderr.append(buffer, static_cast<size_t>(n));
    }
}

void ChildProcess::JoinReaders() {
    if (m_outReader.joinable()) m_outReader.join();
    if (m_errReader.joinable()) m_errReader.join();
}

bool ChildProcess::Write(const std::string& text) {
    return m_child != nullptr && m_child->WriteInput(text.data(), text.size());
}

void ChildProcess::CloseInput() {
    if (m_child != nullptr) m_child->CloseInput();
}

bool ChildProcess::Stop(ChildStop how) {
    return m_child != nullptr && m_exitCode < 0 && m_child->Stop(how);
}

int ChildProcess::Wait(int timeoutMs) {
    if (m_exitCode >= 0 || m_child == nullptr) return m_exitCode;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int code = m_child->PollExit();
        if (code >= 0) {
            // The pipes may still hold output after the exit; joining first makes Lines and Stderr
            // complete by the time a code is returned.
            JoinReaders();
            m_exitCode = code;
            return code;
        }
        // Checked after the poll, so a timeout of 0 still polls once, as Running needs.
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
        // `done` works on a copy without the lock held, and is tried at least once even with a
        // timeout of 0.
        if (done(Lines())) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
    ProgramResult result;
    ChildProcess child;
    std::string error;
    ChildProcess::Streams streams;
    streams.input = false;
    if (!child.Start(argv, streams, &error)) {
        result.err = error;
        return result;
    }
    // On a timeout the code is -1 with the output so far, and the destructor of `child` kills the
    // program.
    result.code = child.Wait(timeoutMs);
    result.lines = child.Lines();
    result.err = child.Stderr();
    return result;
}

}  // namespace mdtools
