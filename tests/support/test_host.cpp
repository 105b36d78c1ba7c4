/*
 * Records what a host delivers through its callbacks so that tests can inspect it. OnData and
 * OnMessage turn each call into an event and append it to the one Recorder under m_mutex; the
 * query methods filter or copy under the same lock, so a test may read while callbacks arrive. A
 * test typically calls Clear, triggers something, polls with WaitFor and then looks at the events.
 */
#include "test_host.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "tools/common/platform.h"

namespace mdtest {

std::string DataEvent::Item8() const {
    const msgbus::Item* item = message.Find(8);
    return item == nullptr ? std::string() : item->bytes;
}

// The raw bytes are kept even when decoding fails; decoded and hasPack tell which of the other
// fields may be relied on. Null data or a length of 0 or less leaves bytes empty.
DataEvent DecodeData(int kind, const char* data, int length) {
    DataEvent event;
    event.kind = kind;
    if (data != nullptr && length > 0) event.bytes.assign(data, static_cast<size_t>(length));
    std::string error;
    event.decoded =
        msgbus::DecodeMessage(event.bytes.data(), event.bytes.size(), &event.message, &error);
    if (event.decoded) {
        const msgbus::Item* item = event.message.Find(8);
        // A pack is tried only on a raw item 8 that looks like one; otherwise hasPack is not set
        // here.
        if (item != nullptr && item->raw &&
            msgbus::LooksLikePack(item->bytes.data(), item->bytes.size())) {
            event.hasPack =
                msgbus::DecodePack(item->bytes.data(), item->bytes.size(), &event.pack, &error);
        }
    }
    return event;
}

Recorder& Recorder::Get() {
    static Recorder recorder;
    return recorder;
}

// The callback has no context argument, so it finds its recorder through Get. Decoding comes
// before the lock, which is then held only for the append.
int MDCALL Recorder::OnData(const char* data, int length, int, int, int kind) {
    DataEvent event = DecodeData(kind, data, length);
    Recorder& self = Get();
    std::lock_guard<std::mutex> lock(self.m_mutex);
    self.m_data.push_back(std::move(event));
    return 0;
}

int MDCALL Recorder::OnMessage(const char* text, int level, int third) {
    LogEvent event;
    event.gbk = text == nullptr ? std::string() : std::string(text);
    event.text = mdtools::GbkToUtf8(event.gbk);
    event.level = level;
    event.third = third;
    Recorder& self = Get();
    std::lock_guard<std::mutex> lock(self.m_mutex);
    self.m_logs.push_back(std::move(event));
    return 0;
}

void Recorder::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.clear();
    m_logs.clear();
}

std::vector<DataEvent> Recorder::Data() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data;
}

std::vector<DataEvent> Recorder::Data(int kind, int functionNo) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DataEvent> out;
    for (const DataEvent& event : m_data) {
        // A negative kind or functionNo matches every event, so Data(-1, 5) selects by function
        // number alone.
        if ((kind < 0 || event.kind == kind) &&
            (functionNo < 0 || event.FunctionNo() == functionNo))
            out.push_back(event);
    }
    return out;
}

size_t Recorder::DataCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.size();
}

std::vector<LogEvent> Recorder::Logs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logs;
}

int Recorder::CountLogs(const std::string& needle, int level) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const LogEvent& event : m_logs) {
        // The needle is sought in the converted text, not in the gbk bytes. A message holding it
        // twice counts once.
        if ((level < 0 || event.level == level) && event.text.find(needle) != std::string::npos)
            ++count;
    }
    return count;
}

bool Recorder::WaitFor(const std::function<bool()>& done, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // done runs without m_mutex held, so it may call DataCount or CountLogs, which lock it
    // themselves. It is tested before the clock, so even a timeout of 0 checks once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TempDir::TempDir() : m_path(mdtools::MakeTempDir()) {}

TempDir::~TempDir() {
    if (!m_path.empty()) mdtools::RemoveTree(m_path);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    std::string path = File(name);
    // Binary mode keeps newlines as given, and the stream closes on return, before the caller uses
    // the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

}  // namespace mdtest
