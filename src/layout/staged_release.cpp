#include "layout/staged_release.h"

#include "layout/published_layout.h"
#include "layout/release_folder.h"

namespace kuvaro {

std::string StagedReleasePath() { return std::string("/") + kResourceInfoFolder + "/" + kStagedReleaseName; }

std::string StagedReleaseText(const std::string& stagedAddress) { return kBaseUrlPrefix + stagedAddress; }

bool ReleaseNamedByStagedPointer(const std::string& text, std::string& parent, std::uint64_t& release) {
    return ReleaseNamedByResourceInfo(text, parent, release);
}

}  // namespace kuvaro
