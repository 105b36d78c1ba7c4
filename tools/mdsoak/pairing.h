// How the soak pairs the quote updates written with the publications that show them. The
// writes come from mdsim (its "update" lines) and from the soak itself (a row it tore);
// besides them the soak's own events set what the file holds (a kill leaves the rows as they
// are, a shrink cuts rows off, a grow puts them back, a rename replaces the file by a copy)
// and may hide an update from the plug-in. The pairing keeps both apart: only updates are
// measured, and an update the soak hid is neither measured nor missing.
#ifndef MDLINK_TOOLS_MDSOAK_PAIRING_H
#define MDLINK_TOOLS_MDSOAK_PAIRING_H

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mdsoak {

// The values of a quote row that the plug-in watches and publishes (the UDP path carries
// only `last`).
struct Quote {
    std::string last, amount, balance;
    bool operator==(const Quote& o) const {
        return last == o.last && amount == o.amount && balance == o.balance;
    }
};

// A write of a quote row or a publication of it: when (the steady clock's nanoseconds, the
// same clock in every process of the machine), and the values.
struct QuoteEvent {
    double ns = 0;
    Quote quote;
};

// One entry of a row's history.
struct RowWrite {
    double ns = 0;
    Quote quote;
    // False for an update: a write the plug-in has to publish. True for what the file holds
    // after one of the soak's own events: a publication may show it, but it is no update.
    bool held = false;
    // An update made while a rename was under way, after the copy was read: it went to the
    // old file, and once the copy is in place it is gone.
    bool lost = false;
};

struct RowHistory {
    std::vector<RowWrite> writes;  // in time order
    // When the row was cut off the file and when it was back (the end of the run's time
    // when it never was): updates in between are not in the file the plug-in reads.
    std::vector<std::pair<double, double>> cuts;
    std::vector<double> renames;  // when the file was replaced by a copy
};

using WriteHistory = std::map<std::string, RowHistory>;
using Publications = std::map<std::string, std::vector<QuoteEvent>>;  // by code, in order

// How long the updates waited from their write to their publication on one path.
struct LatencyFigures {
    long measured = 0;    // updates whose own values (or a later write's) were published
    long superseded = 0;  // overwritten by a write not in the log (a torn row) before shown
    long missing = 0;     // no publication of the row on this path after the update at all
    long hidden = 0;      // cut off, or lost in a rename, by the soak before a publication
    double p50Ms = 0, p99Ms = 0, maxMs = 0;
};

// Collects the writes of every quote row as the soak learns them. Every call may come from
// any thread (mdsim's output is read on a thread of its own).
class UpdateLog {
  public:
    // An update: mdsim's, or a row the soak tore.
    void AddUpdate(const std::string& code, const QuoteEvent& update);
    // mdsim's "update NS CODE LAST VOLUME TURNOVER" line; false for any other line.
    bool AddLine(const std::string& line);
    // From `ns` on the file holds `quote` in the row of `code`, put there by the soak (or by
    // a write nobody reported, such as the one mdsim was killed in).
    void AddHeld(const std::string& code, const QuoteEvent& held);
    // The rows of `codes` were cut off the file at `ns`.
    void Cut(const std::vector<std::string>& codes, double ns);
    // The row of `code` is back: the soak began to append it at `fromNs` and was done at
    // `toNs`; it holds `quote` (its values when it was cut). Updates to it until `toNs`
    // stay hidden: the append may have overwritten them.
    void Restore(const std::string& code, double fromNs, double toNs, const Quote& quote);
    // The file was replaced by a copy of it: the copy was read by `readNs` and renamed over
    // the file at `renamedNs`; `copy` holds its quote rows. Updates between the two went to
    // the old file.
    void Replaced(double readNs, double renamedNs, const std::map<std::string, Quote>& copy);
    // Every row's history, the writes in time order (they reach the log in the order their
    // reports arrive, which is not always the order they were made in).
    WriteHistory History() const;

  private:
    struct Rename {
        double readNs, renamedNs;
        std::map<std::string, Quote> copy;
    };
    mutable std::mutex m_mutex;
    WriteHistory m_rows;
    std::vector<Rename> m_renames;
};

// Pairs each update with the first publication of its row that shows its values or those of
// a later write: that publication is when the update reached the host. An update not shown
// before the soak cut its row off, or lost in a rename before it was shown, is hidden: the
// soak, not the plug-in, kept it from the host. `udp`: the publications carry only `last`.
LatencyFigures MeasureLatency(const WriteHistory& written, const Publications& published, bool udp);

}  // namespace mdsoak

#endif  // MDLINK_TOOLS_MDSOAK_PAIRING_H
