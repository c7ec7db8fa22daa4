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

struct CheckedResource {
    std::string url;
    std::string summary;  // what was found there, in a few words
};

struct CheckReport {
    std::vector<CheckedResource> checked;
    Problems problems;
    std::vector<std::string> notes;  // facts worth knowing that are no fault
};

CheckReport RunCheck(Source& source, const CheckSettings& settings);

}  // namespace kuvaro::check
