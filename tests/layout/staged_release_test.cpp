// The staged pointer's name and text, as the tool writes them and a
// launcher will read them.
#include "layout/staged_release.h"

#include <gtest/gtest.h>

#include "layout/published_layout.h"

namespace kuvaro {
namespace {

TEST(StagedRelease, ThePointerLivesBesideTheResourceInformationAndNamesOnlyAReleaseFolder) {
    EXPECT_EQ(StagedReleasePath(), "/1/staged-release1.txt");
    EXPECT_EQ(StatementName(kStagedReleaseName), "staged-release1.txt.sig");
    EXPECT_EQ(StagedReleaseText("http://h/c/r7/"), "BASEURL=http://h/c/r7/");
    const struct {
        const char* text;
        bool names;
        const char* parent;
        std::uint64_t release;
    } rows[] = {
        {"BASEURL=http://h/c/r7/", true, "http://h/c/", 7},
        {"BASEURL=https://h:8443/r12/", true, "https://h:8443/", 12},
        {"BASEURL=http://h/c/", false, "", 0},       // a fixed folder is never staged
        {"BASEURL=http://h/c/r07/", false, "", 0},   // one number, one folder name
        {"BASEURL=http://h/c/r7", false, "", 0},     // not a folder
        {"maintenance", false, "", 0},               // a message is never staged
        {"", false, "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::string parent;
        std::uint64_t release = 0;
        EXPECT_EQ(ReleaseNamedByStagedPointer(row.text, parent, release), row.names);
        EXPECT_EQ(parent, row.parent);
        EXPECT_EQ(release, row.release);
    }
}

}  // namespace
}  // namespace kuvaro
