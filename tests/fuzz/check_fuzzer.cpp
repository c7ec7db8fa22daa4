// Heads and texts as a server could send them, through the check's
// judgement: nothing crashes, and what it calls a digest is one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check/head_fields.h"
#include "check/judgement.h"

namespace {

// Uses abort instead of assert, so a broken property stops the fuzzer even in a build that defines
// NDEBUG.
void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    using namespace kuvaro::check;

    const auto fields = HeaderFields(input);
    const CacheAllowance allowance = SharedCacheAllowance(fields, 1797393600);
    Check(allowance.seconds >= 0);
    // Seconds may be above zero only for kFresh; each other kind has to carry exactly zero.
    Check(allowance.kind == CacheAllowance::Kind::kFresh || allowance.seconds == 0);
    std::int64_t seconds = 0;
    ParseHttpDate(input, seconds);

    Problems problems;
    const std::string digest = InspectDigestText("http://h/x.md5", input, problems);
    Check(digest.empty() || digest.size() == 32);
    for (char c : digest) Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    // No problem may be reported exactly when the input is the digest and nothing else. 32
    // lowercase hex digits followed by a newline may still yield a digest, but then a problem must
    // come with it.
    Check(problems.empty() == (!digest.empty() && digest == input));

    std::string base;
    problems.clear();
    // The 8 is the length of "BASEURL=", so the base must follow it directly at the very start of
    // the input; text after the base is allowed.
    if (InspectResourceInfo("http://h/1/resinfo-release1.txt", input, problems, base) == InfoKind::kBaseAddress)
        Check(!base.empty() && base.back() == '/' && input.compare(0, 8 + base.size(), "BASEURL=" + base) == 0);

    FetchResult fetch;
    fetch.outcome = FetchResult::Outcome::kBody;
    fetch.exchanges.push_back({"http://h/x", input});
    problems.clear();
    InspectFetch(fetch, Role::kDigestText, true, 1797393600, problems);
    for (const Problem& problem : problems) Check(!problem.kind.empty() && !problem.fix.empty());
    return 0;
}
