// The check itself: the resources a launcher fetches, in the launcher's
// order, from one Source, judged as they arrive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/fetch.h"
#include "check/problem.h"
#include "check/statement_verifier.h"

namespace kuvaro::check {

struct CheckSettings {
    std::string serviceHost;                // host[:port] whose resource information is read
    StatementVerifier* verifier = nullptr;  // none: statements are fetched, not verified
    std::int64_t now = 0;                   // seconds since 1970, for answers without a Date
};

// What was found at one resource, in a few words for a person and as
// fields for a monitor. Numbers are -1 and strings empty where they do not
// apply or were not learnt.
struct CheckedResource {
    std::string url;
    std::string summary;
    std::string kind;  // "resource-info", "staged-pointer", "digest-text", "statement", "archive"
    int status = -1;   // the final answer's HTTP status; -1 for a web root on disk
    std::int64_t bytes = -1;          // the body as it arrived
    std::int64_t unpackedBytes = -1;  // an archive's content
    std::string digest;               // a digest text's digest, or what an archive unpacks to
    // The resource information:
    std::string baseAddress;
    std::string releaseFolder;  // "r5" when the base address names one
    bool message = false;       // it is a message for the players
    // A signed statement:
    std::int64_t statementRelease = -1;
    std::string statementKey;  // hexadecimal
};

struct CheckReport {
    std::vector<CheckedResource> checked;
    std::string baseAddress;    // what the resource information names, when it names one
    std::string releaseFolder;  // its release folder, when it names one
    bool message = false;       // the resource information is a message for the players
    std::string stagedAddress;  // what the staged pointer names, when there is one that names a release folder
    std::string stagedFolder;   // its release folder
    Problems problems;
    std::vector<std::string> notes;  // facts worth knowing that are no fault
};

CheckReport RunCheck(Source& source, const CheckSettings& settings);

}  // namespace kuvaro::check
