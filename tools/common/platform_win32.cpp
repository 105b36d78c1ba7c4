// The Windows side of the tools' platform interface: LoadLibrary, Winsock, the console's
// control handler, code page 936, CreateProcess.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform.h"

namespace mdtools {

namespace {

// Implements the platform interface with Win32 and Winsock calls, turning their error codes into
// text through WindowsErrorText. Text conversion goes through UTF-16: ToWide and FromWide refuse
// what does not convert, and Convert then falls back to single characters. MoveOver, WriteAt and
// Truncate share OpenForWriting and the small write helpers. Standard input arrives through
// StdinReader's thread, which queues chunks for ReadStdinBytes. SpawnChild builds pipes and
// process under g_spawnMutex and passes the handles to WinChild, which closes them. RunPosixShell
// works only under Wine and learns of the script's end from a file.
std::string WindowsErrorText(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the call allocates the text and stores its address through the cast
    // pointer; LocalFree below releases it. IGNORE_INSERTS is needed because no values are given
    // for placeholders in the message.
    DWORD n = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = "error " + std::to_string(code);
    if (n > 0 && text != nullptr) {
        std::string message(text, n);
        // System messages end with a line break, which would split the line this text is put into.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
        out += ": " + message;
    }
    if (text != nullptr) ::LocalFree(text);
    return out;
}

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

class WinUdpSender : public UdpSender {
  public:
    explicit WinUdpSender(SOCKET socket) : m_socket(socket) {}
    ~WinUdpSender() override { ::closesocket(m_socket); }
    bool Send(const void* data, size_t length, std::string* error) override {
        // send takes its length as an int, so a longer one would be changed by the cast.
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

// Runs WSAStartup once, whichever thread comes first, and keeps the result: after a failure later
// calls fail with the same reason. Has to come before any other Winsock call.
bool StartWinsock(std::string* error) {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data;
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    // WSAStartup returns its error code directly; WSAGetLastError cannot be used when it failed.
    if (result != 0 && error != nullptr) *error = WindowsErrorText(static_cast<DWORD>(result));
    return result == 0;
}

class WinUdpReceiver : public UdpReceiver {
  public:
    WinUdpReceiver(SOCKET socket, int port) : m_socket(socket), m_port(port) {}
    ~WinUdpReceiver() override { ::closesocket(m_socket); }
    int Port() const override { return m_port; }
    long Receive(void* buffer, size_t size) override {
        int want = static_cast<int>(std::min<size_t>(size, INT_MAX));
        int n = ::recv(m_socket, static_cast<char*>(buffer), want, 0);
        // A timeout gives -1. So does a datagram longer than the buffer, which Winsock treats as
        // an error, where the POSIX recv cuts it silently.
        return n < 0 ? -1 : static_cast<long>(n);
    }

  private:
    SOCKET m_socket;
    int m_port;
};

std::atomic<bool> g_interrupted{false};

// Windows calls this on a thread of its own, hence the atomic flag. TRUE says the event is handled
// and keeps the default handler from ending the process; other events, such as a logoff, are
// passed on.
BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            g_interrupted.store(true);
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
    // The first call creates the reader and starts its thread, so a program that does not ask for
    // input takes none from the console or pipe. The object is not deleted, because the detached
    // thread uses it until the process exits.
    static StdinReader& Get() {
        static StdinReader* reader = new StdinReader;
        return *reader;
    }

    // Waits up to `timeoutMs` for bytes; false once the input ended and all was taken.
    bool Take(std::string* bytes, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested under the lock before waiting, so a chunk queued before this
        // call is not missed.
        m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return !m_chunks.empty() || m_ended; });
        bytes->clear();
        while (!m_chunks.empty()) {
            *bytes += m_chunks.front();
            m_chunks.pop_front();
        }
        // The end is reported only after the bytes before it. With "abc" queued and the input
        // ended, this call returns true with "abc" and the next one false. A timeout gives true
        // with no bytes.
        return !bytes->empty() || !m_ended;
    }

  private:
    StdinReader() {
        // The members are initialised before the constructor's body runs, so the thread may use
        // them at once.
        std::thread([this] { Run(); }).detach();
    }

    void Run() {
        HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        std::vector<char> buffer(4096);
        for (;;) {
            DWORD n = 0;
            // Read without holding the lock: Take could not time out if it had to wait for a
            // blocked ReadFile.
            bool ok =
                input != nullptr && input != INVALID_HANDLE_VALUE &&
                ::ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr);
            std::lock_guard<std::mutex> lock(m_mutex);
            // A failed read, a closed pipe and a read of 0 bytes all count as the end; the thread
            // stops and m_ended stays true.
            if (!ok || n == 0) {
                m_ended = true;
                m_wake.notify_all();
                return;
            }
            m_chunks.emplace_back(buffer.data(), n);
            m_wake.notify_all();
        }
    }

    // Guards m_chunks and m_ended, which the reading thread fills and Take empties or tests.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_chunks;
    bool m_ended = false;
};

}  // namespace

std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path, std::string* error) {
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr) {
        // Exports are looked up in one module at a time on Windows, so nothing like RTLD_LOCAL is
        // needed to keep plug-ins apart.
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
    // The call cuts a path that does not fit and returns the buffer's size, so n below the size
    // proves that the path is whole. Otherwise the buffer doubles, from 260 to 520 and so on,
    // until one of at least 32768 has failed too.
    for (;;) {
        DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::string();
        if (n < path.size()) {
            std::string full(path.data(), n);
            // Either separator is accepted, as Windows itself does.
            size_t slash = full.find_last_of("\\/");
            return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
        }
        if (path.size() >= 32768) return std::string();
        path.resize(path.size() * 2);
    }
}

std::unique_ptr<UdpSender> OpenUdpSender(const std::string& host, int port, std::string* error) {
    // Even the name lookup below needs Winsock started.
    if (!StartWinsock(error)) return nullptr;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // On Windows getaddrinfo returns a Winsock error code, which the system's message table
        // covers.
        if (error != nullptr) *error = WindowsErrorText(static_cast<DWORD>(rc));
        return nullptr;
    }
    SOCKET s = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (s == INVALID_SOCKET ||
        ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
        // The code is read before closesocket, which may replace it.
        if (error != nullptr) *error = WindowsErrorText(static_cast<DWORD>(::WSAGetLastError()));
        if (s != INVALID_SOCKET) ::closesocket(s);
        ::freeaddrinfo(found);
        return nullptr;
    }
    ::freeaddrinfo(found);
    return std::unique_ptr<UdpSender>(new WinUdpSender(s));
}

std::unique_ptr<UdpReceiver> OpenUdpReceiver(int timeoutMs, std::string* error) {
    if (!StartWinsock(error)) return nullptr;
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 asks for a free port; getsockname below writes the one chosen back into this struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    // Windows takes this option as a DWORD in milliseconds, not as the timeval POSIX uses. 0 means
    // no limit.
    DWORD timeout = static_cast<DWORD>(timeoutMs);
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                     sizeof(timeout)) != 0) {
        if (error != nullptr) *error = WindowsErrorText(static_cast<DWORD>(::WSAGetLastError()));
        if (s != INVALID_SOCKET) ::closesocket(s);
        return nullptr;
    }
    return std::unique_ptr<UdpReceiver>(new WinUdpReceiver(s, ntohs(address.sin_port)));
}

bool SampleProcessResources(long, long* rssKb, int* openFiles) {
    *rssKb = 0;
    *openFiles = 0;
    return false;
}

// There is no counterpart to ignoring SIGPIPE: on Windows a write to a pipe without a reader fails
// and raises no signal.
void InstallInterruptHandler() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Interrupted() {
    return g_interrupted.load();
}

int ReadStdinBytes(std::string* bytes, int timeoutMs) {
    std::string taken;
    // Maps Take's two results to three: false is the end (-1), true without bytes a timeout (0),
    // true with bytes 1. A Ctrl-C does not break this wait, so timeoutMs bounds how late the
    // caller sees Interrupted.
    if (!StdinReader::Get().Take(&taken, timeoutMs)) return -1;
    if (taken.empty()) return 0;
    *bytes += taken;
    return 1;
}

bool StdoutIsTerminal() {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a pipe or a file, which makes it the test for a console.
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode))
        return false;
    // The live table redraws with ANSI sequences, which a console shows only in this mode.
    ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
}

namespace {

const UINT kCodePageGbk = 936;

// Converts `length` bytes of code page `from` to UTF-16; false when any of them does not
// convert.
bool ToWide(UINT from, const char* text, int length, std::wstring* out) {
    // The Windows call refuses a length of 0, so an empty text would otherwise count as one that
    // does not convert.
    if (length == 0) {
        out->clear();
        return true;
    }
    // The first call only measures. Without MB_ERR_INVALID_CHARS bad bytes would be replaced or
    // dropped silently, and Convert could not tell that it has to keep them.
    int n = ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
    if (n <= 0) return false;
    out->assign(static_cast<size_t>(n), L'\0');
    return ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, length, &(*out)[0], n) == n;
}

// Converts UTF-16 to code page `to`; false when a character has no form in it.
bool FromWide(UINT to, const std::wstring& wide, std::string* out) {
    if (wide.empty()) {
        out->clear();
        return true;
    }
    int length = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    // The default-character report is refused for UTF-8, which has a form for everything.
    BOOL* report = to == CP_UTF8 ? nullptr : &usedDefault;
    // Without WC_NO_BEST_FIT_CHARS a character missing from the code page could become a similar
    // one and still count as converted. For UTF-8 the flag makes half of a surrogate pair fail.
    DWORD flags = to == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    int n = ::WideCharToMultiByte(to, flags, wide.data(), length, nullptr, 0, nullptr, report);
    // The default character stands in for one the code page lacks, so its use means failure even
    // though the call itself succeeded.
    if (n <= 0 || usedDefault) return false;
    out->assign(static_cast<size_t>(n), '\0');
    n = ::WideCharToMultiByte(to, flags, wide.data(), length, &(*out)[0], n, nullptr, report);
    return n > 0 && !usedDefault;
}

// Windows converts to and from UTF-16 only, hence the two steps. After a false result *out may
// hold a partial or altered text and must not be used.
bool Recode(UINT from, UINT to, const char* text, int length, std::string* out) {
    std::wstring wide;
    return ToWide(from, text, length, &wide) && FromWide(to, wide, out);
}

// Bytes of the character that starts at `text` in code page `from` (1 for a byte that
// cannot start one).
int CharLength(UINT from, const unsigned char* text, size_t left) {
    unsigned char lead = text[0];
    int length = 1;
    if (from == kCodePageGbk) {
        // In GBK a lead byte from 81 to FE is followed by one more byte. The branches below read
        // the length from a UTF-8 lead byte: E4 gives 3, while a stray continuation byte such as
        // AD stays at 1.
        if (lead >= 0x81 && lead <= 0xFE) length = 2;
    } else if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    // A character cut off by the end of the text counts as one byte, so the conversion does not
    // read past the end: E4 with 2 bytes left gives 1.
    return static_cast<size_t>(length) <= left ? length : 1;
}

// Converts the whole text at once when it can; otherwise character by character, keeping
// the bytes of a character that does not convert as they are (as the iconv-based POSIX
// version does).
std::string Convert(const std::string& in, UINT from, UINT to) {
    std::string out;
    if (Recode(from, to, in.data(), static_cast<int>(in.size()), &out)) return out;
    // The failed attempt may have left something in `out`.
    out.clear();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in.data());
    size_t i = 0;
    while (i < in.size()) {
        // A byte below 80 at the start of a character is ASCII in both encodings. The second byte
        // of a GBK pair can be below 80 too, but it is normally consumed together with its lead
        // byte.
        if (bytes[i] < 0x80) {
            out.push_back(in[i]);
            ++i;
            continue;
        }
        int length = CharLength(from, bytes + i, in.size() - i);
        std::string piece;
        if (Recode(from, to, in.data() + i, length, &piece)) {
            out += piece;
            i += static_cast<size_t>(length);
        } else {
            // Keeps one byte and tries again at the next, so a bad byte does not take its
            // neighbours with it. The UTF-8 bytes E4 B8 AD FF become D6 D0 FF in GBK: the first
            // three convert, and FF is copied.
            out.push_back(in[i]);
            ++i;
        }
    }
    return out;
}

std::atomic<unsigned> g_nTempDirs{0};

// Opens an existing file for writing, sharing it with readers and writers.
HANDLE OpenForWriting(const std::string& path) {
    // OPEN_EXISTING makes a missing file an error instead of creating it. Deletion is not shared,
    // so nobody can rename or delete the file while this handle is open.
    return ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WriteAll(HANDLE file, uint64_t offset, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        uint64_t position = offset + done;
        // The position travels with each write, so the handle's file pointer need not be moved
        // first. Offset 0x100000010 is split into OffsetHigh 1 and Offset 0x10.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD written = 0;
        // WriteFile counts in a DWORD, so a long text goes out in pieces of at most 1 GiB.
        DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        if (!::WriteFile(file, bytes.data() + done, want, &written, &at) || written == 0)
            return false;
        done += written;
    }
    return true;
}

bool SetSize(HANDLE file, uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile acts at the current file pointer, so the pointer has to be moved first.
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

// Reads a whole file; false when it cannot be read.
bool ReadWhole(const std::string& path, std::string* bytes) {
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    bytes->clear();
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0) bytes->append(chunk, n);
    // fread returns 0 at the end and on an error alike; ferror tells which it was.
    bool ok = ferror(in) == 0;
    fclose(in);
    return ok;
}

}  // namespace

bool IsPlainFile(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // If the command line cannot be split, the narrow arguments serve as they are.
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        std::wstring argument(wide[i]);
        std::string text;
        // Decided for each argument by itself, so one list can hold both ANSI and UTF-8 texts.
        if (!FromWide(CP_ACP, argument, &text)) FromWide(CP_UTF8, argument, &text);
        arguments.push_back(text);
    }
    ::LocalFree(wide);
    return arguments;
}

namespace {
UINT g_nConsoleCodePage = 0;  // the console's output code page before UseUtf8Console
void RestoreConsoleCodePage() {
    // What is still buffered is UTF-8 and must reach the console before the old code page returns.
    // Exit handlers run before the C runtime flushes its streams, so its own flush would come too
    // late.
    fflush(stdout);
    if (g_nConsoleCodePage != 0) ::SetConsoleOutputCP(g_nConsoleCodePage);
}
}  // namespace

void UseUtf8Console() {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // A pipe or a file returns here with its mode and buffering untouched.
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode))
        return;
    UINT before = ::GetConsoleOutputCP();
    // A second call finds UTF-8 already set and skips this, so the saved page is not overwritten
    // and the handler is not registered twice.
    if (before != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        g_nConsoleCodePage = before;
        atexit(RestoreConsoleCodePage);
    }
    // The C runtime's text mode would read the bytes in the locale's code page on their way
    // to the console; binary mode hands them on as they are (the console ends a line at
    // "\n" by itself).
    _setmode(_fileno(stdout), _O_BINARY);
    // A character split over two writes would show as two wrong ones: the console gets
    // whole lines (every event is flushed after its line).
    static char buffer[1 << 16];
    // The buffer is static because stdout uses it until the program ends. With full buffering a
    // line appears when it is flushed or the buffer fills, so output that must show at once needs
    // an fflush.
    setvbuf(stdout, buffer, _IOFBF, sizeof(buffer));
}

std::string GbkToUtf8(const std::string& gbk) {
    return Convert(gbk, kCodePageGbk, CP_UTF8);
}
std::string Utf8ToGbk(const std::string& utf8) {
    return Convert(utf8, CP_UTF8, kCodePageGbk);
}

std::string MakeTempDir() {
    char base[MAX_PATH + 1];
    DWORD n = ::GetTempPathA(sizeof(base), base);
    // When the buffer is too small GetTempPathA returns the size it needs, hence the upper bound
    // on n. The current folder is the fallback.
    std::string root = (n > 0 && n < sizeof(base)) ? std::string(base, n) : std::string(".\\");
    if (root.back() != '\\' && root.back() != '/') root.push_back('\\');
    // Process id, tick and a counter make the name unique; creation refuses a taken one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = root + "mdlink-" + std::to_string(::GetCurrentProcessId()) + "-" +
                           std::to_string(::GetTickCount()) + "-" +
                           std::to_string(g_nTempDirs.fetch_add(1));
        if (::CreateDirectoryA(path.c_str(), nullptr)) return path;
        // Only a taken name is worth another attempt; a missing or read-only root would fail the
        // same way each time.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::string();
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    // With the error_code argument a file that cannot be removed raises no exception.
    std::filesystem::remove_all(std::filesystem::path(path), ignored);
}

struct tm LocalTm(time_t when) {
    struct tm local = {};
    // The Windows function takes the result first and the time second, the reverse of localtime_r.
    localtime_s(&local, &when);
    return local;
}

unsigned ProcessId() {
    return static_cast<unsigned>(::GetCurrentProcessId());
}

bool MoveOver(const std::string& from, const std::string& to, std::string* reason) {
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DWORD code = ::GetLastError();
    // These two codes are what a file in use produces. Any other failure, such as a missing
    // `from`, would not be cured by writing in place.
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) {
        if (reason) *reason = WindowsErrorText(code);
        return false;
    }
    // A reader holds `to` open without delete sharing: write the new bytes over it.
    std::string bytes;
    // The source is read completely before `to` is opened for writing, so an unreadable source
    // leaves the old file intact.
    if (!ReadWhole(from, &bytes)) {
        if (reason) *reason = "cannot read " + from;
        return false;
    }
    HANDLE file = OpenForWriting(to);
    if (file == INVALID_HANDLE_VALUE) {
        if (reason) *reason = WindowsErrorText(::GetLastError());
        return false;
    }
    // The bytes go in first and the size is set after: 100 new bytes over an old file of 150 leave
    // 50 old ones, which SetSize cuts off. Unlike a rename this is not one step, so a reader can
    // meet a mixture of old and new bytes meanwhile.
    bool ok = WriteAll(file, 0, bytes) && SetSize(file, bytes.size());
    if (!ok && reason) *reason = WindowsErrorText(::GetLastError());
    ::CloseHandle(file);
    // Deleted only after success; until then `from` may be the one complete copy.
    if (ok) ::DeleteFileA(from.c_str());
    return ok;
}

namespace {

// A path in the ANSI code page as UTF-16 (a byte that does not convert as the ANSI calls take it).
std::wstring Widen(const std::string& text) {
    std::wstring wide;
    if (ToWide(CP_ACP, text.data(), static_cast<int>(text.size()), &wide)) return wide;
    // The strict conversion failed. Flags of 0 let Windows substitute what it cannot convert, so a
    // path still results.
    int n =
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wide.assign(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

// Wine's own exports, which Windows proper does not have.
using WineUnixFileName = char*(CDECL*)(const wchar_t* dosName);

// Returns nullptr on Windows proper. PosixShellPath and RunPosixShell both use this as their test
// for Wine, which is recognised by an export of its ntdll.
WineUnixFileName WineUnixFileNameCall() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
    if (ntdll == nullptr || kernel32 == nullptr ||
        ::GetProcAddress(ntdll, "wine_get_version") == nullptr)
        return nullptr;
    return reinterpret_cast<WineUnixFileName>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "wine_get_unix_file_name")));
}

// The text between single quotes for /bin/sh: every ' as '\''.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    // Inside single quotes the shell treats nothing as special except the closing quote. So it's
    // becomes 'it'\''s': the quotes are closed, an escaped one is added, and they open again.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

bool ReplaceOpenFile(const std::string& from, const std::string& to, std::string* reason) {
    std::wstring wideFrom = Widen(from);
    std::wstring wideTo = Widen(to);
    // Unlike MoveOver this needs `to` to exist already, and it does not fall back to writing in
    // place. No backup name is given, so the old contents are not kept.
    if (::ReplaceFileW(wideTo.c_str(), wideFrom.c_str(), nullptr, 0, nullptr, nullptr)) return true;
    if (reason) *reason = WindowsErrorText(::GetLastError());
    return false;
}

std::string PosixShellPath(const std::string& path) {
    WineUnixFileName unixName = WineUnixFileNameCall();
    if (unixName == nullptr) return std::string();
    std::wstring wide = Widen(path);
    char* name = unixName(wide.c_str());
    if (name == nullptr) return std::string();
    // Wine allocates the name on the process heap; it is copied before HeapFree releases it.
    std::string result(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// Writes two files into a fresh folder: the caller's script, and a wrapper that runs it and stores
// its exit code. It then starts /bin/sh on the wrapper, waits until the file "code" appears, reads
// the number and removes the folder.
int RunPosixShell(const std::string& script, int timeoutMs, std::string* reason) {
    if (WineUnixFileNameCall() == nullptr) {
        if (reason) *reason = "no POSIX shell beside Windows (only under Wine)";
        return -1;
    }
    std::string dir = MakeTempDir();
    std::string unixDir = dir.empty() ? std::string() : PosixShellPath(dir);
    if (unixDir.empty()) {
        if (reason) *reason = "no folder for the shell's script";
        RemoveTree(dir);
        return -1;
    }
    // The script's exit code, written under another name first so that a file seen is whole.
    std::string run =
        "PATH=/usr/bin:/bin; export PATH\n/bin/sh " + ShellQuoted(unixDir + "/script.sh") +
        "\necho $? > " + ShellQuoted(unixDir + "/code.tmp") + " && mv " +
        ShellQuoted(unixDir + "/code.tmp") + " " + ShellQuoted(unixDir + "/code") + "\n";
    // Binary mode matters: text mode would put a carriage return before each newline, and the
    // shell would take it as part of the command.
    FILE* out = fopen((dir + "\\script.sh").c_str(), "wb");
    bool written = out != nullptr && fwrite(script.data(), 1, script.size(), out) == script.size();
    // fclose writes out what is still buffered, so a full disk may show up only here. It runs even
    // after a failed write, to release the file.
    if (out != nullptr) written = fclose(out) == 0 && written;
    out = fopen((dir + "\\run.sh").c_str(), "wb");
    written = written && out != nullptr && fwrite(run.data(), 1, run.size(), out) == run.size();
    if (out != nullptr) written = fclose(out) == 0 && written;
    if (!written) {
        if (reason) *reason = "cannot write the shell's script in " + dir;
        RemoveTree(dir);
        return -1;
    }
    // Wine runs a Unix program named by its Unix path as a Unix process.
    std::string command = "/bin/sh \"" + unixDir + "/run.sh\"";
    // CreateProcess wants a command line it may modify, hence the copy in a vector with its own
    // terminating zero.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        if (reason) *reason = "cannot start /bin/sh: " + WindowsErrorText(::GetLastError());
        RemoveTree(dir);
        return -1;
    }
    // Both handles may be null for a Unix process and are tested one by one. The end is learned
    // from the file, so neither is needed further.
    if (process.hThread != nullptr) ::CloseHandle(process.hThread);
    if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
    int code = -1;
    // Looks every 10 ms, and once even with timeoutMs 0. The sleeps are counted, not the time
    // spent opening the file.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        FILE* in = fopen((dir + "\\code").c_str(), "rb");
        if (in != nullptr) {
            // The wrapper moves the finished file to this name within one folder, so a file that
            // opens here already holds its whole number, such as "0" and a newline.
            if (fscanf(in, "%d", &code) != 1) code = -1;
            fclose(in);
            break;
        }
        ::Sleep(10);
    }
    if (code < 0 && reason)
        *reason = "the shell did not end within " + std::to_string(timeoutMs) + " ms";
    RemoveTree(dir);
    return code;
}

bool WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) {
    HANDLE file = OpenForWriting(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteAll(file, offset, bytes);
    // CloseHandle stands first so that it runs even when the write failed; with the operands
    // swapped the handle would leak in that case.
    return ::CloseHandle(file) && ok;
}

bool Truncate(const std::string& path, uint64_t size) {
    HANDLE file = OpenForWriting(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = SetSize(file, size);
    return ::CloseHandle(file) && ok;
}

void* HoldWithoutWriteSharing(const std::string& path, bool* supported) {
    *supported = true;
    // While this handle is open, attempts to open the file for writing or deletion are refused. It
    // cannot be had if a writer has the file open already; then nullptr comes back with *supported
    // true.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

void ReleaseFile(void* token) {
    if (token != nullptr) ::CloseHandle(static_cast<HANDLE>(token));
}

bool IsHeldOpen(const std::string& path, bool* supported) {
    *supported = true;
    // A share mode of 0 asks for the file alone, which Windows refuses while another handle to it
    // is open. The probe itself blocks other opens until it is closed just below.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return false;
    }
    // Other failures, such as a missing file, do not show that someone holds it, so they give
    // false.
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

namespace {

// One argument quoted for CreateProcess's command line, as the C runtime splits it again.
std::string Quote(const std::string& arg) {
    // Passed bare when nothing in it could split or confuse the command line. An empty argument
    // has to be quoted, or it would vanish and shift the ones after it.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        // Backslashes are counted and written later, because their meaning depends on what
        // follows: only before a quote does the C runtime read them as escapes.
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Before a quote the run is doubled and one more backslash escapes the quote itself, so
        // a"b is written as "a\"b". Before another character the run stays as it is.
        if (c == '"')
            out.append(slashes * 2 + 1, '\\');
        else
            out.append(slashes, '\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, '\\');
    out.push_back('"');
    return out;
}

}  // namespace

namespace {

// Handles are made inheritable only while CreateProcess runs, under this lock, so that a
// child started from another thread does not inherit the pipes of this one.
std::mutex g_spawnMutex;

// The null left behind makes a second call harmless, so CloseInput and the destructor may both
// run.
void CloseIfOpen(HANDLE* handle) {
    if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) ::CloseHandle(*handle);
    *handle = nullptr;
}

long ReadPipe(HANDLE pipe, char* buffer, size_t size) {
    // A stream without a pipe, such as errors sent to a file, reads as ended at once.
    if (pipe == nullptr) return 0;
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    // ReadFile returns as soon as the child has written something, so fewer than `size` bytes is
    // normal and not the end.
    if (::ReadFile(pipe, buffer, want, &n, nullptr)) return static_cast<long>(n);
    // The writing end closed: the child ended.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

// Owns this process's pipe ends and the process and thread handles. While the process handle is
// open, Windows keeps the exit code and does not reuse the id, so PollExit and Stop still refer to
// the right child after it ended.
class WinChild : public ChildHandle {
  public:
    WinChild(PROCESS_INFORMATION process, HANDLE input, HANDLE output, HANDLE error)
        : m_process(process), m_input(input), m_output(output), m_error(error) {}
    ~WinChild() override {
        CloseIfOpen(&m_input);
        CloseIfOpen(&m_output);
        CloseIfOpen(&m_error);
        CloseIfOpen(&m_process.hThread);
        CloseIfOpen(&m_process.hProcess);
    }
    long ReadOutput(char* buffer, size_t size) override { return ReadPipe(m_output, buffer, size); }
    long ReadError(char* buffer, size_t size) override { return ReadPipe(m_error, buffer, size); }
    bool WriteInput(const char* data, size_t size) override {
        if (m_input == nullptr) return false;
        size_t done = 0;
        while (done < size) {
            DWORD written = 0;
            // A write may take part of the data; the loop goes on from `done` until everything is
            // in the pipe, and can block while the child does not read.
            DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
            if (!::WriteFile(m_input, data + done, want, &written, nullptr) || written == 0)
                return false;
            done += written;
        }
        return true;
    }
    void CloseInput() override { CloseIfOpen(&m_input); }
    bool Stop(ChildStop how) override {
        // PollExit comes before the stop, so a child already seen to have ended is reported as
        // such and not as stopped.
        if (how == ChildStop::kInterrupt || PollExit() >= 0) return false;
        // Windows has no polite request here, so kTerminate and kKill do the same: the child ends
        // at once with exit code 1.
        return ::TerminateProcess(m_process.hProcess, 1) != 0;
    }
    int PollExit() override {
        // Asks the handle whether the child ended and does not judge by its code:
        // GetExitCodeProcess reports 259 for a running process, which an ended one may also have
        // returned.
        if (m_exitCode < 0 && ::WaitForSingleObject(m_process.hProcess, 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            if (::GetExitCodeProcess(m_process.hProcess, &code))
                m_exitCode = static_cast<int>(code);
        }
        return m_exitCode;
    }
    long Id() const override { return static_cast<long>(m_process.dwProcessId); }

  private:
    PROCESS_INFORMATION m_process;
    HANDLE m_input, m_output, m_error;
    int m_exitCode = -1;
};

}  // namespace

std::unique_ptr<ChildHandle> SpawnChild(const std::vector<std::string>& argv,
                                        const ChildStdio& stdio, std::string* error) {
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line.push_back(' ');
        line += Quote(a);
    }
    // Held until the function returns, so it covers the whole time from the first inheritable
    // handle to the closing of the child's ends.
    std::lock_guard<std::mutex> lock(g_spawnMutex);
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Index 0 is the child's end (inheritable), 1 ours.
    HANDLE in[2] = {nullptr, nullptr}, out[2] = {nullptr, nullptr}, err[2] = {nullptr, nullptr};
    auto closeAll = [&] {
        for (HANDLE* h : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) CloseIfOpen(h);
    };
    auto openFile = [&](const std::string& path, bool forWriting) {
        HANDLE file =
            ::CreateFileA(path.c_str(), forWriting ? FILE_APPEND_DATA : GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          forWriting ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Gives a failed open the same null that the arrays start with, so that one test covers
        // both.
        return file == INVALID_HANDLE_VALUE ? nullptr : file;
    };
    // CreatePipe takes the read end first. The child writes its output, so its end, index 0, is
    // the second argument; for the input pipe below the order is reversed.
    bool ok = ::CreatePipe(&out[1], &out[0], &inherit, 0) != 0;
    if (ok && stdio.inputPipe) {
        ok = ::CreatePipe(&in[0], &in[1], &inherit, 0) != 0;
    } else if (ok) {
        ok = (in[0] = openFile("NUL", false)) != nullptr;
    }
    if (ok && stdio.errorPipe) {
        ok = ::CreatePipe(&err[1], &err[0], &inherit, 0) != 0;
    } else if (ok) {
        ok =
            (err[0] = openFile(stdio.errorFile.empty() ? "NUL" : stdio.errorFile, true)) != nullptr;
    }
    // CreatePipe made both ends inheritable. If the child inherited our end of its input, it would
    // hold a writer to its own pipe and not see the end after CloseInput.
    for (HANDLE ours : {in[1], out[1], err[1]}) {
        if (ok && ours != nullptr) ok = ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0) != 0;
    }
    if (!ok) {
        // Taken before closeAll, whose calls may change the last error.
        if (error) *error = WindowsErrorText(::GetLastError());
        closeAll();
        return nullptr;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in[0];
    startup.hStdOutput = out[0];
    startup.hStdError = err[0];
    PROCESS_INFORMATION process = {};
    // Naming argv[0] as the application avoids the search along the path that a bare command line
    // would cause. The TRUE lets the child inherit the three handles, which STARTF_USESTDHANDLES
    // needs; &line[0] is the writable buffer the call asks for.
    if (!::CreateProcessA(argv[0].c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process)) {
        if (error) *error = WindowsErrorText(::GetLastError());
        closeAll();
        return nullptr;
    }
    // The child holds its ends now; ours see the end of its output when it exits.
    CloseIfOpen(&in[0]);
    CloseIfOpen(&out[0]);
    CloseIfOpen(&err[0]);
    // WinChild now owns our pipe ends and the process handles; an end that was not made is null,
    // which its methods take as no pipe.
    return std::unique_ptr<ChildHandle>(new WinChild(process, in[1], out[1], err[1]));
}
}  // namespace mdtools
