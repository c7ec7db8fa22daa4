#include "check/webroot_source.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

#include "common/no_follow.h"
#include "common/shown_name.h"
#include "common/leftovers.h"
#include "http/url.h"

namespace kuvaro::check {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBytes = 64 * 1024;
// What a web server that follows no links (nginx's disable_symlinks)
// answers for one.
constexpr int kLinkRefusedStatus = 403;

#ifndef _WIN32
constexpr char kForbiddenKind[] = "forbidden";

// "0600", as chmod and ls -l speak of it.
std::string ModeText(fs::perms permissions) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(permissions & fs::perms::mask));
    return text;
}

bool Lacks(fs::perms permissions, fs::perms wanted) { return (permissions & wanted) == fs::perms::none; }

// A name that the web server is not asked for: dot files (the lock, the
// folder count) and the temporary files of writes under way.
bool Unpublished(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.empty() || name[0] == '.' || tools::IsTemporaryName(name);
}
#endif

}  // namespace

Problems WebRootSource::UnreadableByOthers() const {
    Problems problems;
#ifndef _WIN32
    std::set<fs::path> folders, files;
    std::error_code ec;
    for (const fs::path& asked : asked_) {
        // The folders as given and as the links in them lead: the server's
        // user must be let through both ways.
        for (const fs::path& path : {fs::absolute(asked, ec).lexically_normal(), fs::weakly_canonical(asked, ec)}) {
            if (path.empty()) continue;
            for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
                if (fs::is_directory(folder, ec)) folders.insert(folder);
                if (folder == folder.root_path() || folder.empty()) break;
            }
        }
        if (fs::is_regular_file(asked, ec)) files.insert(fs::absolute(asked, ec).lexically_normal());
        // Beside a published file lie the others of its release: patches,
        // statements, the files of programs this check does not fetch.
        const fs::path folder = asked.parent_path();
        if (!fs::is_directory(folder, ec)) continue;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && !Unpublished(it->path()))
                files.insert(fs::absolute(it->path(), ec).lexically_normal());
        ec.clear();
    }
    for (const fs::path& folder : folders) {
        const fs::perms permissions = fs::status(folder, ec).permissions();
        if (ec || !Lacks(permissions, fs::perms::others_exec)) continue;
        problems.push_back(Problem{
            kForbiddenKind, folder.string(),
            "the folder is mode " + ModeText(permissions) + ": other users may not search it, and nginx reads "
            "the web root as a user of its own (www-data on Debian), so it answers 403 for every published file "
            "below it and the launchers retry every 10 s without end",
            "chmod a+x the folder (chmod 755 for a folder of the web root, as kuvaro-publish makes them), or move "
            "the web root under a folder every user may search, such as /srv"});
    }
    for (const fs::path& file : files) {
        const fs::perms permissions = fs::status(file, ec).permissions();
        if (ec || !Lacks(permissions, fs::perms::others_read)) continue;
        problems.push_back(Problem{
            kForbiddenKind, file.string(),
            "the file is mode " + ModeText(permissions) + ": other users may not read it, and nginx reads the "
            "web root as a user of its own (www-data on Debian), so it answers 403 and the launchers that ask for "
            "it retry every 10 s without end",
            "chmod a+r the file (kuvaro-publish writes 0644, and publishing again makes the current release's "
            "files readable)"});
    }
#endif
    return problems;
}

FetchResult WebRootSource::Fetch(const std::string& url, BodySink& sink, RequestKind /*kind*/) {
    using Outcome = FetchResult::Outcome;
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
    asked_.push_back(file);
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
