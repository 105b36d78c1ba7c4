// The Windows side of mdhost's platform interface: LoadLibrary, Winsock, the console's
// control handler.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"

namespace mdhost {

namespace {

// Code 5 gives "error 5: Access is denied." on an English system. Where Windows has no text for
// the code, the number stands alone.
std::string WindowsErrorText(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function allocates the text and stores its address through this
    // argument, hence the cast; LocalFree below releases it. IGNORE_INSERTS leaves marks such as
    // %1 alone, as there are no arguments to fill them.
    DWORD n = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = "error " + std::to_string(code);
    if (n > 0 && text != nullptr) {
        std::string message(text, n);
        // System messages end in a line break, which would split the caller's line.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
        out += ": " + message;
    }
    if (text != nullptr) ::LocalFree(text);
    return out;
}

// Owns the module. FreeLibrary in the destructor may unmap its code, so no address from Symbol may
// be used afterwards.
class WinLibrary : public SharedLibrary {
  public:
    explicit WinLibrary(HMODULE module) : m_module(module) {}
    ~WinLibrary() override { ::FreeLibrary(m_module); }
    void* Symbol(const char* name) override {
        return reinterpret_cast<void*>(::GetProcAddress(m_module, name));
    }

  private:
    HMODULE m_module;
};

// Owns a connected socket, which it closes when destroyed. Winsock must have been started before
// one can exist.
class WinUdpSender : public UdpSender {
  public:
    explicit WinUdpSender(SOCKET socket) : m_socket(socket) {}
    ~WinUdpSender() override { ::closesocket(m_socket); }
    bool Send(const void* data, size_t length, std::string* error) override {
        // Winsock takes the length as an int; a larger size would be changed by the cast below.
        if (length > static_cast<size_t>(INT_MAX)) {
            if (error != nullptr) *error = "datagram too long";
            return false;
        }
        int n = ::send(m_socket, static_cast<const char*>(data), static_cast<int>(length), 0);
        if (n == static_cast<int>(length)) return true;
        if (error != nullptr) *error = WindowsErrorText(static_cast<DWORD>(::WSAGetLastError()));
        return false;
    }

  private:
    SOCKET m_socket;
};

// Has to succeed before any other Winsock call. The start is tried once per process and its result
// kept, so after a failure each later call reports the same error instead of trying again.
bool StartWinsock(std::string* error) {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data;
        // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before
        // Winsock has started.
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0 && error != nullptr) *error = WindowsErrorText(static_cast<DWORD>(result));
    return result == 0;
}

// Windows calls the control handler on a thread of its own, so the flag must be atomic.
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            g_interrupted.store(true);
            // TRUE says that the event is dealt with, which keeps the default handler from ending
            // the process. FALSE below passes other events on to the next handler.
            return TRUE;
        default:
            return FALSE;
    }
}

// Standard input is read by a thread of its own: a console, a pipe and a file all block in
// ReadFile, and only a thread lets the reader give up when Ctrl-C comes. The thread is left
// blocked at the end; the process's exit ends it.
class StdinReader {
  public:
    // The reader and its thread start at the first call, so standard input is not touched before
    // someone asks for a line. The object is not deleted on purpose: the detached thread goes on
    // using its members until the process ends.
    static StdinReader& Get() {
        static StdinReader* reader = new StdinReader;
        return *reader;
    }

    // Waits up to `timeoutMs` for bytes; false once the input ended and all was taken.
    bool Take(std::string* bytes, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Wakes early for bytes or for the end of the input. After a plain timeout the result is
        // true with empty bytes, which gives the caller a chance to look at the interrupt flag.
        m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return !m_chunks.empty() || m_ended; });
        bytes->clear();
        while (!m_chunks.empty()) {
            *bytes += m_chunks.front();
            m_chunks.pop_front();
        }
        // The end is reported only when nothing is left. If the last chunk and the end are both
        // there, this call returns true with the bytes and the next one returns false.
        return !bytes->empty() || !m_ended;
    }

  private:
    StdinReader() {
        std::thread([this] { Run(); }).detach();
    }

    void Run() {
        HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        std::vector<char> buffer(4096);
        for (;;) {
            DWORD n = 0;
            // A process may have no standard input at all; that counts as the end of the input.
            bool ok =
                input != nullptr && input != INVALID_HANDLE_VALUE &&
                ::ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr);
            // Taken only after ReadFile has returned. Holding the lock during the read would block
            // Take for as long as no input comes, and its timeout would not help.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!ok || n == 0) {
                m_ended = true;
                m_wake.notify_all();
                return;
            }
            m_chunks.emplace_back(buffer.data(), n);
            m_wake.notify_all();
        }
    }

    // Guards m_chunks and m_ended, which the reading thread writes and Take reads.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_chunks;
    bool m_ended = false;
};

}  // namespace

std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path, std::string* error) {
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr) {
        if (error != nullptr) *error = WindowsErrorText(::GetLastError());
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new WinLibrary(module));
}

std::string DefaultPluginFileName() {
    return "mdlink.dll";
}

std::string ExecutableDir() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::string();
        // A path that does not fit is cut and fills the buffer, so only a length below the size
        // proves that it is whole.
        if (n < path.size()) {
            std::string full(path.data(), n);
            size_t slash = full.find_last_of("\\/");
            return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
        }
        // The buffer doubles from 260 through 520 and 1040 up to 33280; if even that is too small,
        // the directory counts as unknown.
        if (path.size() >= 32768) return std::string();
        path.resize(path.size() * 2);
    }
}

std::unique_ptr<UdpSender> OpenUdpSender(const std::string& host, int port, std::string* error) {
    if (!StartWinsock(error)) return nullptr;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // On Windows getaddrinfo returns Winsock error codes, which the system's message table
        // covers.
        if (error != nullptr) *error = WindowsErrorText(static_cast<DWORD>(rc));
        return nullptr;
    }
    SOCKET s = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (s == INVALID_SOCKET ||
        ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
        // Read before closesocket, which may replace the last error.
        if (error != nullptr) *error = WindowsErrorText(static_cast<DWORD>(::WSAGetLastError()));
        if (s != INVALID_SOCKET) ::closesocket(s);
        ::freeaddrinfo(found);
        return nullptr;
    }
    ::freeaddrinfo(found);
    return std::unique_ptr<UdpSender>(new WinUdpSender(s));
}

void InstallInterruptHandler() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Interrupted() {
    return g_interrupted.load();
}

// Takes whatever chunks the reading thread has queued and cuts them into lines: chunks "ab" and
// "c\nd" give "abc", and "d" waits in the buffer. Call it from one thread only, as the buffer has
// no lock.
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
        // Comes after the search, so lines already complete are still returned once Ctrl-C was
        // pressed.
        if (Interrupted()) return false;
        std::string bytes;
        // A true result may bring no bytes; the loop then comes round to the interrupt check,
        // about every 100 ms.
        if (!StdinReader::Get().Take(&bytes, 100)) {
            // The last line may lack its line end.
            if (pending.empty()) return false;
            line->swap(pending);
            pending.clear();
            return true;
        }
        pending += bytes;
    }
}

bool StdoutIsTerminal() {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, and that is how a console is told apart.
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode))
        return false;
    // The live table redraws with ANSI sequences, which a console shows only in this mode.
    ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
}

}  // namespace mdhost
