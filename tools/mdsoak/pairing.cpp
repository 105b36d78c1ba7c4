#include "pairing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace mdsoak {

namespace {

const double kNever = std::numeric_limits<double>::infinity();

double Percentile(const std::vector<double>& sorted, double share) {
    if (sorted.empty()) return 0;
    size_t at = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[at == 0 ? 0 : std::min(at, sorted.size()) - 1];
}

// An update the soak kept from the plug-in before `until`, when it was shown (kNever: not
// shown at all): made while its row was off the file, or its row cut off before it was
// shown, or lost in a rename that came before it was shown.
bool HiddenBySoak(const RowWrite& update, double until, const RowHistory& row) {
    for (const auto& cut : row.cuts) {
        if (update.ns >= cut.first && update.ns <= cut.second) return true;
        if (update.ns < cut.first && cut.first < until) return true;
    }
    if (update.lost)
        for (double renamed : row.renames)
            if (renamed >= update.ns && renamed < until) return true;
    return false;
}

}  // namespace

void UpdateLog::AddUpdate(const std::string& code, const QuoteEvent& update) {
    std::lock_guard<std::mutex> lock(m_mutex);
    RowWrite write;
    write.ns = update.ns;
    write.quote = update.quote;
    m_rows[code].writes.push_back(write);
}

bool UpdateLog::AddLine(const std::string& line) {
    char code[64], last[64], volume[64], turnover[64];
    long long ns = 0;
    if (sscanf(line.c_str(), "update %lld %63s %63s %63s %63s", &ns, code, last, volume,
               turnover) != 5)
        return false;
    AddUpdate(code, {static_cast<double>(ns), {last, volume, turnover}});
    return true;
}

void UpdateLog::AddHeld(const std::string& code, const QuoteEvent& held) {
    std::lock_guard<std::mutex> lock(m_mutex);
    RowWrite write;
    write.ns = held.ns;
    write.quote = held.quote;
    write.held = true;
    m_rows[code].writes.push_back(write);
}

void UpdateLog::Cut(const std::vector<std::string>& codes, double ns) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& code : codes) m_rows[code].cuts.push_back({ns, kNever});
}

void UpdateLog::Restore(const std::string& code, double fromNs, double toNs, const Quote& quote) {
    std::lock_guard<std::mutex> lock(m_mutex);
    RowHistory& row = m_rows[code];
    if (!row.cuts.empty() && row.cuts.back().second == kNever) row.cuts.back().second = toNs;
    RowWrite write;
    write.ns = fromNs;
    write.quote = quote;
    write.held = true;
    row.writes.push_back(write);
}

void UpdateLog::Replaced(double readNs, double renamedNs,
                         const std::map<std::string, Quote>& copy) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_renames.push_back({readNs, renamedNs, copy});
    for (const auto& entry : copy) {
        RowWrite write;
        write.ns = renamedNs;
        write.quote = entry.second;
        write.held = true;
        m_rows[entry.first].writes.push_back(write);
    }
}

WriteHistory UpdateLog::History() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteHistory history = m_rows;
    for (auto& entry : history) {
        std::vector<RowWrite>& writes = entry.second.writes;
        std::stable_sort(writes.begin(), writes.end(),
                         [](const RowWrite& a, const RowWrite& b) { return a.ns < b.ns; });
        // A rename loses the updates of a row that the copy does not show: those after the
        // last write the copy shows and before the rename. Updates made after the copy was
        // read are always among them; one begun before may be too, when its columns came
        // after the read.
        for (const Rename& rename : m_renames) {
            entry.second.renames.push_back(rename.renamedNs);
            auto inCopy = rename.copy.find(entry.first);
            size_t from = 0;  // the first update that may be lost
            for (size_t i = 0; i < writes.size() && writes[i].ns <= rename.readNs; ++i) {
                if (inCopy == rename.copy.end() || writes[i].quote == inCopy->second) from = i + 1;
            }
            if (inCopy != rename.copy.end() && from == 0) {
                // The copy shows no write whole (a row torn by the read): the last update
                // before the read is lost too.
                for (size_t i = 0; i < writes.size() && writes[i].ns <= rename.readNs; ++i)
                    if (!writes[i].held) from = i;
            }
            for (size_t i = from; i < writes.size() && writes[i].ns <= rename.renamedNs; ++i)
                if (!writes[i].held) writes[i].lost = true;
        }
    }
    return history;
}

LatencyFigures MeasureLatency(const WriteHistory& written, const Publications& published,
                              bool udp) {
    LatencyFigures figures;
    std::vector<double> waits;
    static const std::vector<QuoteEvent> kNone;
    for (const auto& entry : written) {
        const RowHistory& row = entry.second;
        const std::vector<RowWrite>& writes = row.writes;
        auto found = published.find(entry.first);
        const std::vector<QuoteEvent>& shown = found != published.end() ? found->second : kNone;
        // Settles the updates writes[from..to) as shown at `when` (kNever: not shown).
        auto settle = [&](size_t from, size_t to, double when) {
            for (size_t i = from; i < to; ++i) {
                const RowWrite& update = writes[i];
                if (update.held) continue;
                if (HiddenBySoak(update, when, row)) {
                    ++figures.hidden;
                } else if (when != kNever) {
                    waits.push_back((when - update.ns) / 1e6);
                } else {
                    bool shownLater = !shown.empty() && shown.back().ns >= update.ns;
                    ++(shownLater ? figures.superseded : figures.missing);
                }
            }
        };
        size_t next = 0;  // the first write not yet seen published
        size_t upTo = 0;  // writes made before the publication in hand
        for (const QuoteEvent& publication : shown) {
            while (upTo < writes.size() && writes[upTo].ns <= publication.ns) ++upTo;
            for (size_t k = upTo; k > next; --k) {
                const Quote& wrote = writes[k - 1].quote;
                bool same = udp ? wrote.last == publication.quote.last : wrote == publication.quote;
                if (!same) continue;
                settle(next, k, publication.ns);
                next = k;
                break;
            }
        }
        settle(next, writes.size(), kNever);
    }
    std::sort(waits.begin(), waits.end());
    figures.measured = static_cast<long>(waits.size());
    figures.p50Ms = Percentile(waits, 0.50);
    figures.p99Ms = Percentile(waits, 0.99);
    figures.maxMs = waits.empty() ? 0 : waits.back();
    return figures;
}

}  // namespace mdsoak
