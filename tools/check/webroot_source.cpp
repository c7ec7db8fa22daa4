#include "check/webroot_source.h"

#include <fstream>
#include <memory>
#include <system_error>

#include "common/no_follow.h"
#include "common/shown_name.h"
#include "http/url.h"

namespace kuvaro::check {
namespace {

constexpr std::size_t kReadBytes = 64 * 1024;
// What a web server that follows no links (nginx's disable_symlinks)
// answers for one.
constexpr int kLinkRefusedStatus = 403;

}  // namespace

FetchResult WebRootSource::Fetch(const std::string& url, BodySink& sink, RequestKind /*kind*/) {
    using Outcome = FetchResult::Outcome;
    namespace fs = std::filesystem;
    FetchResult result;
    result.exchanges.push_back({url, std::string()});
    UrlParts parts;
    if (!SplitUrl(url.c_str(), parts)) {
        result.outcome = Outcome::kUnusableLocation;
        return result;
    }
    std::string path = parts.path.substr(0, parts.path.find_first_of("?#"));
    fs::path file = root_;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            result.outcome = Outcome::kNetwork;
            result.detail = "the path leaves the web root";
            return result;
        }
        if (!segment.empty() && segment != ".") file /= segment;
        start = end + 1;
    }

    // A web server that follows links would serve whatever a link planted
    // here names; the check reads none, and reports it as a refusal.
    if (std::string problem = tools::RefuseLinkBelow(root_, file); !problem.empty()) {
        result.outcome = Outcome::kStatus;
        result.status = kLinkRefusedStatus;
        result.detail = problem;
        return result;
    }
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        result.outcome = Outcome::kNotFound;
        return result;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        result.outcome = Outcome::kNetwork;
        result.detail = "cannot read " + tools::ShownPath(root_, file);
        return result;
    }
    result.outcome = Outcome::kBody;
    result.lengthAnnounced = true;
    result.announcedLength = fs::file_size(file, ec);
    std::unique_ptr<char[]> buffer(new char[kReadBytes]);
    while (in) {
        in.read(buffer.get(), kReadBytes);
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        result.bodyBytes += static_cast<std::uint64_t>(got);
        if (!sink.Take(buffer.get(), static_cast<std::size_t>(got))) {
            result.stoppedBySink = true;
            return result;
        }
    }
    if (in.bad()) {
        result.outcome = Outcome::kNetwork;
        result.detail = "reading " + tools::ShownPath(root_, file) + " failed";
    }
    return result;
}

}  // namespace kuvaro::check
