#pragma once

// The machine-readable side of a benchmark: one line per figure, which bench/run-all
// collects into the table of the whole program. Each line is
//   FIGURE<TAB>{json}
// with the figure's name, its unit, its goal, every run of ours and of the baseline
// taken in turns. The human-readable report of each program stays as it is.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::bench {

// What "met" means: the median of ours divided by the baseline's median at most
// `limit` (RatioAtMost), or the median of ours at most `limit` in the figure's unit
// (ValueAtMost), or larger is better (RatioAtLeast, e.g. a speed).
enum class GoalKind { RatioAtMost, ValueAtMost, RatioAtLeast };

struct Goal {
    GoalKind kind;
    double limit;
};

inline std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

inline std::string json_numbers(const std::vector<double>& values)
{
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%.6g", i == 0 ? "" : ",", values[i]);
        out += number;
    }
    return out + "]";
}

// `baseline` may be empty for a figure measured against its goal alone.
inline void print_figure(std::string_view name, std::string_view unit, Goal goal, const std::vector<double>& ours,
                         const std::vector<double>& baseline = {}, std::string_view baseline_name = {})
{
    const char* kind = goal.kind == GoalKind::RatioAtMost   ? "ratio_at_most"
                       : goal.kind == GoalKind::ValueAtMost ? "value_at_most"
                                                            : "ratio_at_least";
    std::printf("FIGURE\t{\"name\":%s,\"unit\":%s,\"goal\":{\"kind\":\"%s\",\"limit\":%.6g},\"ours\":%s,"
                "\"baseline\":%s,\"baseline_name\":%s}\n",
                json_string(name).c_str(), json_string(unit).c_str(), kind, goal.limit, json_numbers(ours).c_str(),
                json_numbers(baseline).c_str(), json_string(baseline_name).c_str());
    std::fflush(stdout);
}

} // namespace tobrin::bench
