// Reading the published files straight from a web root on disk, for a
// check before the web server (or a CDN) is involved: the URL's path is
// taken below the root, whatever its host.
#pragma once

#include <filesystem>
#include <vector>

#include "check/fetch.h"
#include "check/problem.h"

namespace kuvaro::check {

class WebRootSource : public Source {
public:
    explicit WebRootSource(std::filesystem::path root) : root_(std::move(root)) {}
    // A file that is missing gives kNotFound; one that cannot be read, or a
    // path that would leave the root, gives kNetwork with the reason.
    FetchResult Fetch(const std::string& url, BodySink& sink, RequestKind kind) override;
    bool HasHeads() const override { return false; }

    // The web server reads the web root as a user of its own (www-data),
    // whoever published it and whoever runs the check: one "forbidden"
    // problem for each file fetched so far, or file beside one, that other
    // users may not read, and each folder on the way to them (the web root's
    // own parents too) that they may not search. None on Windows, whose
    // files carry no such mode.
    Problems UnreadableByOthers() const;

private:
    std::filesystem::path root_;
    std::vector<std::filesystem::path> asked_;  // every file a fetch named, found or not
};

}  // namespace kuvaro::check
