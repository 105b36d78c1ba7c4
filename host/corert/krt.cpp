/*
 * Runs a body on its own thread, asks it to end through a terminate flag, and lets it sleep until
 * it is signalled. Each thread object has its own flags, mutex and condition, while one
 * process-wide state lets a host replace timed waits with granted ones. WaitSignal passes through
 * that shared state first and goes on to its own timed wait only while stepping is off.
 */
#include "krt.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace KRT {

namespace {

// The stepped waits' shared state: one mutex and condition for every thread's waits.
struct StepState {
    std::mutex mutex;
    std::condition_variable changed;
    bool stepping = false;
    long long entered = 0;
    // A count, not a flag: each waiter compares it with the value it saw on entry, so one grant
    // wakes them all.
    long long grants = 0;
};

StepState& Steps() {
    static StepState* state = new StepState();  // never destroyed: threads may outlive exit
    return *state;
}

}  // namespace

void StepWaits(bool on) {
    StepState& s = Steps();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stepping = on;
    s.changed.notify_all();
}

void GrantWake() {
    StepState& s = Steps();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.grants;
    s.changed.notify_all();
}

long long WaitsEntered() {
    StepState& s = Steps();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.entered;
}

// The count is absolute: with 7 waits entered, pass 8 to await the next one.
bool AwaitWaitsEntered(long long count, int timeoutMs) {
    StepState& s = Steps();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return s.entered >= count; });
}

struct CThread::Impl {
    std::thread thread;
    std::atomic<bool> terminate{false};
    std::atomic<bool> running{false};
    std::mutex mutex;
    std::condition_variable wake;
    // Stays set until a wait consumes it, so a signal sent before the wait is not lost; several
    // merge into one.
    bool signalled = false;
};

CThread::CThread() : m_pImpl(new Impl) {}

CThread::~CThread() {
    Terminate();
    if (m_pImpl->thread.joinable()) m_pImpl->thread.join();
    delete m_pImpl;
}

int CThread::Start() {
    if (m_pImpl->running.load()) return -1;
    // A finished thread is still joinable, and assigning over a joinable std::thread ends the
    // process.
    if (m_pImpl->thread.joinable()) m_pImpl->thread.join();
    m_pImpl->terminate.store(false);
    // Set before the thread exists, so a Run that ends at once cannot have its false overwritten.
    m_pImpl->running.store(true);
    try {
        m_pImpl->thread = std::thread([this] {
            Run();
            m_pImpl->running.store(false);
        });
    } catch (...) {
        m_pImpl->running.store(false);
        return -1;
    }
    return 0;
}

int CThread::Stop(int timeoutMs) {
    Terminate();
    if (!m_pImpl->thread.joinable()) return 0;
    if (timeoutMs >= 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // std::thread has no timed join, so the flag is polled. After -1 the terminate request
        // stands and Stop can be called again.
        while (m_pImpl->running.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m_pImpl->running.load()) return -1;
    }
    m_pImpl->thread.join();
    return 0;
}

void CThread::Signal() {
    {
        std::lock_guard<std::mutex> lock(m_pImpl->mutex);
        m_pImpl->signalled = true;
        m_pImpl->wake.notify_all();
    }
    // A stepped wait sleeps on the shared condition.
    StepState& s = Steps();
    // Taken only after the own mutex is released: WaitSignal locks the shared one first, and
    // nesting them the other way round could deadlock.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.changed.notify_all();
}

void CThread::Terminate() {
    m_pImpl->terminate.store(true);
    Signal();
}

bool CThread::IsTerminated() const {
    return m_pImpl->terminate.load();
}

bool CThread::IsRunning() const {
    return m_pImpl->running.load();
}

bool CThread::WaitSignal(int timeoutMs) {
    StepState& s = Steps();
    {
        std::unique_lock<std::mutex> steps(s.mutex);
        ++s.entered;
        s.changed.notify_all();
        if (s.stepping) {
            // Signal and Terminate notify the shared condition after setting their flag, so
            // looking at the flag under the own mutex here misses neither.
            auto woken = [this] {
                std::lock_guard<std::mutex> own(m_pImpl->mutex);
                return m_pImpl->signalled || m_pImpl->terminate.load();
            };
            // Read under the same lock that counted the entry, so a grant made after the host sees
            // that count always wakes this wait.
            long long grant = s.grants;
            s.changed.wait(steps, [&] { return !s.stepping || s.grants != grant || woken(); });
            if (s.stepping) {
                std::lock_guard<std::mutex> own(m_pImpl->mutex);
                bool signalled = m_pImpl->signalled || m_pImpl->terminate.load();
                m_pImpl->signalled = false;
                // A grant alone gives false, just as a timeout does.
                return signalled;
            }
        }
    }
    std::unique_lock<std::mutex> lock(m_pImpl->mutex);
    bool woken = m_pImpl->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return m_pImpl->signalled || m_pImpl->terminate.load();
    });
    // Only the signal is consumed; after a terminate request, later waits return true at once
    // until Start clears it.
    m_pImpl->signalled = false;
    return woken;
}

struct CThreadMutex::Impl {
    std::mutex mutex;
};

CThreadMutex::CThreadMutex() : m_pImpl(new Impl) {}
CThreadMutex::~CThreadMutex() {
    delete m_pImpl;
}
void CThreadMutex::Lock() {
    // Not recursive: a thread must not lock again while it holds the mutex.
    m_pImpl->mutex.lock();
}
void CThreadMutex::Unlock() {
    m_pImpl->mutex.unlock();
}

}  // namespace KRT
