/*
 * Turns a finished CheckReport into output on a stream, either lines for a person or a single JSON
 * object for a monitor. Both forms read the same lists of checked resources, problems and notes,
 * and both take health from the problems list alone. The JSON is streamed piece by piece, so
 * quoting, null values, commas and closing brackets all depend on the small helpers and the order
 * of the writes. Nothing is kept between calls.
 */
#include "check/report.h"

#include <cstdio>

#include "check/judgement.h"
#include "common/shown_name.h"

namespace kuvaro::check {
namespace {

std::string JsonString(const std::string& bytes) {
    std::string json = "\"";
    for (char byte : bytes) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == '"') json += "\\\"";
        else if (c == '\\') json += "\\\\";
        else if (c == '\n') json += "\\n";
        else if (c == '\r') json += "\\r";
        else if (c == '\t') json += "\\t";
        else if (c < 0x20 || c >= 0x7f) {
            // Six characters and the terminating null; c is at most ff, so four hex digits always
            // suffice.
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            json += escape;
        } else {
            json.push_back(byte);
        }
    }
    return json + "\"";
}

std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }
// A negative number stands for a value that is not known; zero is a real value and is written as
// 0.
std::string NumberOrNull(std::int64_t number) { return number < 0 ? "null" : std::to_string(number); }

}  // namespace

// Shares the healthy and exitCode keys with the full report, so a monitor can read those two
// before it knows which form it got.
void WriteJsonRefusal(const std::string& error, int exitCode, std::ostream& out) {
    out << "{\"healthy\":false,\"exitCode\":" << exitCode << ",\"error\":" << JsonString(error) << "}\n";
}

void WriteTextReport(const std::string& target, const CheckReport& report, std::ostream& out) {
    out << "checking " << target << " as the launcher sees it\n";
    // A resource's address holds the base address the web root names, as it is.
    for (const CheckedResource& resource : report.checked)
        out << "  " << tools::ShownName(resource.url) << ": " << resource.summary << "\n";
    for (const std::string& note : report.notes) out << "  note: " << note << "\n";
    // The full stops are added here, so a problem's message and fix come without one at the end.
    for (const Problem& problem : report.problems)
        out << "PROBLEM [" << problem.kind << "] " << Visible(problem.url, 200) << ": " << problem.message
            << ". Fix: " << problem.fix << ".\n";
    // One network failure outranks the count: the last line then says incomplete, even when other
    // problems were found, because resources may have gone unread.
    bool network = false;
    for (const Problem& problem : report.problems) network = network || IsNetworkFailure(problem);
    if (network)
        out << "incomplete: the server could not be read to the end; " << report.problems.size() << " problem"
            << (report.problems.size() == 1 ? "" : "s") << " found\n";
    else if (report.problems.empty())
        out << "healthy: " << report.checked.size() << " resources checked, no problems\n";
    else
        out << "unhealthy: " << report.problems.size() << " problem" << (report.problems.size() == 1 ? "" : "s")
            << " in " << report.checked.size() << " resources checked\n";
}

void WriteJsonReport(const std::string& target, const CheckReport& report, int exitCode, std::ostream& out) {
    // exitCode is written as the caller gives it, not derived from the problems.
    out << "{\"target\":" << JsonString(target) << ",\"healthy\":" << (report.problems.empty() ? "true" : "false")
        << ",\"exitCode\":" << exitCode << ",\"baseAddress\":" << JsonOrNull(report.baseAddress)
        << ",\"releaseFolder\":" << JsonOrNull(report.releaseFolder)
        << ",\"message\":" << (report.message ? "true" : "false");
    // Only where a release is staged, so that a monitor's reading of other
    // reports stays as it was.
    if (!report.stagedAddress.empty())
        out << ",\"stagedAddress\":" << JsonString(report.stagedAddress)
            << ",\"stagedFolder\":" << JsonString(report.stagedFolder);
    out << ",\"resources\":[";
    for (std::size_t i = 0; i < report.checked.size(); ++i) {
        const CheckedResource& r = report.checked[i];
        // The comma goes before every element but the first, so an empty list stays a valid [].
        out << (i ? "," : "") << "{\"url\":" << JsonString(r.url) << ",\"kind\":" << JsonString(r.kind)
            << ",\"status\":" << NumberOrNull(r.status) << ",\"bytes\":" << NumberOrNull(r.bytes);
        if (r.kind == "resource-info")
            out << ",\"baseAddress\":" << JsonOrNull(r.baseAddress) << ",\"releaseFolder\":"
                << JsonOrNull(r.releaseFolder) << ",\"message\":" << (r.message ? "true" : "false");
        if (r.kind == "staged-pointer")
            out << ",\"baseAddress\":" << JsonOrNull(r.baseAddress) << ",\"releaseFolder\":"
                << JsonOrNull(r.releaseFolder);
        // An archive gets both digest and unpackedBytes, a digest-text only the digest.
        if (r.kind == "digest-text" || r.kind == "archive") out << ",\"digest\":" << JsonOrNull(r.digest);
        if (r.kind == "archive") out << ",\"unpackedBytes\":" << NumberOrNull(r.unpackedBytes);
        if (r.kind == "statement")
            out << ",\"release\":" << NumberOrNull(r.statementRelease) << ",\"key\":" << JsonOrNull(r.statementKey);
        out << ",\"summary\":" << JsonString(r.summary) << "}";
    }
    out << "],\"problems\":[";
    for (std::size_t i = 0; i < report.problems.size(); ++i) {
        const Problem& p = report.problems[i];
        out << (i ? "," : "") << "{\"kind\":" << JsonString(p.kind) << ",\"url\":" << JsonString(p.url)
            << ",\"message\":" << JsonString(p.message) << ",\"fix\":" << JsonString(p.fix) << "}";
    }
    out << "],\"notes\":[";
    for (std::size_t i = 0; i < report.notes.size(); ++i) out << (i ? "," : "") << JsonString(report.notes[i]);
    out << "]}\n";
}

}  // namespace kuvaro::check
