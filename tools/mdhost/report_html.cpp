// The HTML report of mdhost compare: one file with its style and its chart inline (an SVG
// drawn here), no script and nothing fetched, so it opens the same anywhere, offline.
#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "compare.h"

namespace mdhost {

namespace {

// The report lists this many differences; the JSON output has them all.
const size_t kHtmlDifferences = 5000;

// One colour per function (in the summary's order, repeating), the same in both runs: A a
// solid line with filled points, B a dashed line with open points.
const char* const kPalette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2",
                                "#17becf", "#bcbd22", "#393b79", "#637939", "#7f7f7f", "#f7b6d2"};
// Shared by the marks under the chart's axis and the background of the "differ" verdict, so both
// change together.
const char* const kMarkColour = "#d62728";

// Works one character at a time, so the ampersands it inserts are not escaped again. A single
// quote passes through unchanged, so attributes filled with the result must stand in double
// quotes.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A string comes back without its JSON quotes and null as an empty cell; numbers, booleans, arrays
// and objects become one line of JSON through RunLine. The result is plain text, which the caller
// still has to escape.
std::string Value(const json& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    return RunLine(value);
}

// Minute 605 gives "10:05". Hours do not wrap at 24, so minute 1500 gives "25:00"; the remainder
// by 100 keeps them to two digits.
std::string MinuteText(long minute) {
    char text[16];
    snprintf(text, sizeof(text), "%02ld:%02ld", minute / 60 % 100, minute % 60);
    return text;
}

// One decimal is enough for a drawing and keeps the coordinates short, which matters because a
// polyline has a point for each minute of the range.
std::string Number(double value) {
    char text[32];
    snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

// Publications per minute per function, A and B, on a logarithmic scale; the minutes with a
// difference are shaded and marked below the axis.
std::string Chart(const Comparison& c) {
    // The sorted union of both runs' functions: a function present in only one run still gets its
    // own colour and legend entry.
    std::set<std::string> functions;
    std::set<long> minutes;
    long top = 1;
    for (const auto* runs : {&c.perMinuteA, &c.perMinuteB}) {
        for (const auto& fn : *runs) {
            functions.insert(fn.first);
            for (const auto& m : fn.second) {
                minutes.insert(m.first);
                top = std::max(top, m.second);
            }
        }
    }
    // A differing minute may have no publications in either run; adding it here stretches the axis
    // so that its band falls inside the plot.
    for (long m : c.differingMinutes) minutes.insert(m);
    // The margins leave a plot of 870 by 280 units: 960 - 70 - 20 wide and 360 - 20 - 60 high.
    const double width = 960, height = 360, left = 70, right = 20, topPad = 20, bottom = 60;
    const double plotW = width - left - right, plotH = height - topPad - bottom;
    std::ostringstream svg;
    // The legend below the chart takes 24 units per row of four functions, rounded up: five
    // functions need (5 + 3) / 4 = 2 rows, so the height is 408.
    svg << "<svg id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width
        << "\" height=\"" << height + 24.0 * ((functions.size() + 3) / 4) << "\" role=\"img\">\n";
    svg << "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    // Must come before the range is taken, since an empty set has no first or last element to
    // read.
    if (minutes.empty()) {
        svg << "<text x=\"" << left << "\" y=\"" << topPad + 20
            << "\" font-size=\"14\">no publications in either run</text></svg>\n";
        return svg.str();
    }
    long first = *minutes.begin(), last = *minutes.rbegin();
    // At least 1, so that a single minute does not lead to a division by zero here or in the band
    // width.
    double span = static_cast<double>(std::max(1L, last - first));
    // The number of powers of ten on the axis, rounded up: a top count of 150 gives log10(151) =
    // 2.18, so 3. The lower limit of 1 keeps a usable scale for very small counts.
    double decades = std::max(1.0, std::ceil(std::log10(static_cast<double>(top) + 1)));
    // A lone minute is placed in the middle of the plot; otherwise the first and last minutes lie
    // exactly on its left and right edges.
    auto x = [&](long minute) {
        if (first == last) return left + plotW / 2;
        return left + plotW * static_cast<double>(minute - first) / span;
    };
    // Adding 1 lets a count of zero sit on the axis, where a plain logarithm has no value. With
    // two decades, a count of 9 gives log10(10) = 1 and lands halfway up, at 160.
    auto y = [&](long count) {
        return topPad + plotH - plotH * std::log10(static_cast<double>(count) + 1) / decades;
    };
    // One minute's width on the axis but never under 4 units, so a difference stays visible in a
    // long recording: over 60 minutes it is 14.5. A lone minute gets a fixed 40.
    double band = first == last ? 40 : std::max(4.0, plotW / span);
    for (long m : c.differingMinutes) {
        // The band of the minute, kept inside the plot.
        double from = std::max(left, x(m) - band / 2);
        double to = std::min(left + plotW, x(m) + band / 2);
        // SVG paints in document order, so the shading is written first and the grid, lines and
        // points lie on top of it.
        svg << "<rect class=\"diff-minute\" x=\"" << Number(from) << "\" y=\"" << topPad
            << "\" width=\"" << Number(to - from) << "\" height=\"" << plotH
            << "\" fill=\"#fbe3e4\"/>\n";
        svg << "<rect class=\"diff-mark\" x=\"" << Number(from) << "\" y=\"" << topPad + plotH + 4
            << "\" width=\"" << Number(to - from) << "\" height=\"8\" fill=\"" << kMarkColour
            << "\"/>\n";
    }
    // The number of decades is whole, so the last grid line falls on the top edge of the plot.
    for (int d = 0; d <= decades; ++d) {
        // The scale puts a count n at log10(n + 1), so line d stands for 10^d - 1; its label shows
        // the round power of ten, except for 0 at the base.
        long value = static_cast<long>(std::pow(10.0, d)) - 1;
        double yy = topPad + plotH - plotH * d / decades;
        svg << "<line x1=\"" << left << "\" x2=\"" << left + plotW << "\" y1=\"" << Number(yy)
            << "\" y2=\"" << Number(yy) << "\" stroke=\"#dddddd\"/>\n";
        svg << "<text x=\"" << left - 6 << "\" y=\"" << Number(yy + 4)
            << "\" font-size=\"11\" text-anchor=\"end\">" << (d == 0 ? 0 : value + 1)
            << "</text>\n";
    }
    svg << "<line x1=\"" << left << "\" x2=\"" << left + plotW << "\" y1=\"" << topPad + plotH
        << "\" y2=\"" << topPad + plotH << "\" stroke=\"#333333\"/>\n";
    // Whole-number division: a range of 59 minutes gives a label every 4. Under 12 minutes it
    // would give 0 and the loop below would never end, hence the minimum of 1.
    long stepLabel = std::max(1L, (last - first) / 12);
    for (long m = first; m <= last; m += stepLabel)
        svg << "<text x=\"" << Number(x(m)) << "\" y=\"" << topPad + plotH + 28
            << "\" font-size=\"11\" text-anchor=\"middle\">" << MinuteText(m) << "</text>\n";
    svg << "<text x=\"14\" y=\"" << topPad + plotH / 2
        << "\" font-size=\"11\" transform=\"rotate(-90 14 " << topPad + plotH / 2
        << ")\" text-anchor=\"middle\">publications per minute</text>\n";
    // Selects both the colour and the legend slot, so it moves on once per function and not once
    // per run.
    size_t index = 0;
    for (const std::string& fn : functions) {
        const char* colour = kPalette[index % (sizeof(kPalette) / sizeof(kPalette[0]))];
        // 1 for A and 2 for B. It is raised before the check for a missing function, so B keeps
        // its dashed style even when A has no such series.
        int run = 0;
        for (const auto* runs : {&c.perMinuteA, &c.perMinuteB}) {
            auto it = runs->find(fn);
            ++run;
            if (it == runs->end()) continue;
            std::ostringstream points;
            // Walks every minute of the range and not just the recorded ones: a minute without an
            // entry counts as zero, so the line drops to the axis instead of bridging the gap.
            for (long m = first; m <= last; ++m) {
                auto count = it->second.find(m);
                long n = count != it->second.end() ? count->second : 0;
                points << Number(x(m)) << "," << Number(y(n)) << " ";
            }
            // B is drawn after A with a thinner, dashed stroke, so where the two runs agree A's
            // line still shows beneath it.
            svg << "<polyline class=\"series run-" << (run == 1 ? "a" : "b")
                << "\" data-function=\"" << Escape(fn) << "\" fill=\"none\" stroke=\"" << colour
                << "\" stroke-width=\"" << (run == 1 ? 3 : 2) << "\""
                << (run == 2 ? " stroke-dasharray=\"6 4\"" : "") << " points=\"" << points.str()
                << "\"/>\n";
            // Points are drawn only for minutes that have an entry. B's open circle of radius 7
            // surrounds A's filled one of radius 5, so equal counts show both. The title element
            // gives the exact count as a tooltip.
            for (const auto& m : it->second)
                svg << "<circle cx=\"" << Number(x(m.first)) << "\" cy=\"" << Number(y(m.second))
                    << "\" r=\"" << (run == 1 ? 5 : 7) << "\" fill=\""
                    << (run == 1 ? colour : "none") << "\" stroke=\"" << colour
                    << "\" stroke-width=\"2\"><title>" << Escape(fn) << " "
                    << (run == 1 ? "A" : "B") << " " << MinuteText(m.first) << ": " << m.second
                    << "</title></circle>\n";
        }
        // Four legend entries to a row, 220 units apart: index 5 goes to x = 290, y = 376. The row
        // size and the 24 units per row must match the height given in the svg tag.
        double lx = left + static_cast<double>(index % 4) * 220;
        double ly = height + 24.0 * static_cast<double>(index / 4) - 8;
        svg << "<line x1=\"" << lx << "\" x2=\"" << lx + 28 << "\" y1=\"" << ly - 4 << "\" y2=\""
            << ly - 4 << "\" stroke=\"" << colour << "\" stroke-width=\"3\"/>\n";
        svg << "<text x=\"" << lx + 34 << "\" y=\"" << ly << "\" font-size=\"12\">" << Escape(fn)
            << "</text>\n";
        ++index;
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace

std::string ComparisonHtml(const Comparison& c) {
    // Distinct steps for the verdict line. Differences of kind "run" concern no single step, so
    // they are left out here but still count in the total number of differences.
    std::set<long> steps;
    for (const Difference& d : c.differences)
        if (d.kind != "run") steps.insert(d.step);
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<title>mdhost compare: " << (c.Identical() ? "identical" : "differ") << "</title>\n"
         << "<style>\n"
         << "body{font-family:sans-serif;margin:24px;color:#222}\n"
         << "h1{font-size:22px} h2{font-size:17px;margin-top:28px}\n"
         << ".verdict{padding:10px 14px;border-radius:4px;display:inline-block;color:#fff}\n"
         << ".same{background:#2e7d32} .differ{background:" << kMarkColour << "}\n"
         << "table{border-collapse:collapse;font-size:13px}\n"
         << "th,td{border:1px solid #ccc;padding:3px 8px;text-align:left;vertical-align:top}\n"
         << "th{background:#f0f0f0} td.n{text-align:right}\n"
         << "td.v{font-family:monospace;max-width:420px;word-break:break-all}\n"
         << ".legend{font-size:12px;color:#555}\n"
         << "</style>\n</head>\n<body>\n";
    html << "<h1>mdhost compare</h1>\n";
    if (c.Identical())
        html << "<p id=\"verdict\" class=\"verdict same\">identical: " << c.stepsA
             << " steps, the same publications, logs and replies</p>\n";
    else
        html << "<p id=\"verdict\" class=\"verdict differ\">differ: " << c.differences.size()
             << " differences in " << steps.size() << " steps</p>\n";
    html << "<table id=\"runs\"><tr><th></th><th>run</th><th>plug-in</th><th>steps</th></tr>\n"
         << "<tr><td>A</td><td>" << Escape(c.pathA) << "</td><td>" << Escape(c.pluginA)
         << "</td><td class=\"n\">" << c.stepsA << "</td></tr>\n"
         << "<tr><td>B</td><td>" << Escape(c.pathB) << "</td><td>" << Escape(c.pluginB)
         << "</td><td class=\"n\">" << c.stepsB << "</td></tr></table>\n";

    html << "<h2>Summary per function</h2>\n<table id=\"summary\"><tr><th>function</th>"
         << "<th>same</th><th>only in A</th><th>only in B</th><th>changed</th>"
         << "<th>changed fields</th></tr>\n";
    for (const auto& entry : c.summary) {
        const FunctionSummary& s = entry.second;
        // Collects the changed fields with their counts, separated by commas, such as "a ×3, b
        // ×1"; it stays empty when no field changed.
        std::string fields;
        for (const auto& f : s.fields)
            fields +=
                (fields.empty() ? "" : ", ") + f.first + " &times;" + std::to_string(f.second);
        html << "<tr><td>" << Escape(entry.first) << "</td><td class=\"n\">" << s.same
             << "</td><td class=\"n\">" << s.onlyA << "</td><td class=\"n\">" << s.onlyB
             << "</td><td class=\"n\">" << s.changed << "</td><td>" << fields << "</td></tr>\n";
    }
    html << "</table>\n";

    // This legend describes the stroke and point styles that Chart chooses for each run, so the
    // two have to be changed together.
    html << "<h2>Publications per minute</h2>\n"
         << "<p class=\"legend\">A: solid lines, filled points; B: dashed lines, open points; "
         << "the minutes with a difference are shaded and marked in red below the axis "
         << "(recorded time; logarithmic scale).</p>\n"
         << Chart(c);

    html << "<h2>Differences</h2>\n";
    if (c.differences.empty()) {
        html << "<p>none</p>\n";
    } else {
        if (c.differences.size() > kHtmlDifferences)
            html << "<p>the first " << kHtmlDifferences << " of " << c.differences.size()
                 << " (mdhost compare --json lists every one)</p>\n";
        html << "<table id=\"differences\"><tr><th>step</th><th>recorded</th><th>function</th>"
             << "<th>record</th><th>source</th><th>what</th><th>field</th><th>A</th><th>B</th></"
                "tr>\n";
        size_t shown = 0;
        for (const Difference& d : c.differences) {
            // Compares before counting, so exactly kHtmlDifferences rows are written and the loop
            // stops at the next one. A list of exactly that length is shown whole, in line with
            // the note above appearing only for longer ones.
            if (shown++ == kHtmlDifferences) break;
            // A difference of the run as a whole has no step or recorded time to show, so those
            // two cells stay blank.
            bool run = d.kind == "run";
            html << "<tr class=\"difference\"><td class=\"n\">"
                 << (run ? "" : std::to_string(d.step)) << "</td><td>"
                 << (run ? "" : ClockText(d.ms)) << "</td><td>"
                 << (d.ch.empty() ? "" : Escape(FunctionLabel(d.ch, d.fn))) << "</td><td>"
                 << Escape(d.key) << "</td><td>" << Escape(d.src) << "</td><td>" << Escape(d.kind)
                 << "</td><td>" << Escape(d.field) << "</td><td class=\"v\">" << Escape(Value(d.a))
                 << "</td><td class=\"v\">" << Escape(Value(d.b)) << "</td></tr>\n";
        }
        html << "</table>\n";
    }
    html << "</body>\n</html>\n";
    return html.str();
}

}  // namespace mdhost
