// Reading the published files straight from a web root on disk, for a
// check before the web server (or a CDN) is involved: the URL's path is
// taken below the root, whatever its host.
#pragma once

#include <filesystem>

#include "check/fetch.h"

namespace kuvaro::check {

class WebRootSource : public Source {
public:
    explicit WebRootSource(std::filesystem::path root) : root_(std::move(root)) {}
    // A file that is missing gives kNotFound; one that cannot be read, or a
    // path that would leave the root, gives kNetwork with the reason.
    FetchResult Fetch(const std::string& url, BodySink& sink, RequestKind kind) override;
    bool HasHeads() const override { return false; }

private:
    std::filesystem::path root_;
};

}  // namespace kuvaro::check
