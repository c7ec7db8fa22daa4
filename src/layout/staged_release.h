// The staged release: a release folder published in full ahead of its
// switch, named by a pointer of its own beside the resource information so
// that launchers built to fetch ahead can have it on disk before it goes
// live. Launchers that know nothing of it never ask for the pointer. The
// launcher and the operator's tool both build from this one place. Pure
// names and texts, no I/O.
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro {

// Under the resource information's folder, beside it; its signed statement
// is StatementName of it, as for the resource information.
constexpr char kStagedReleaseName[] = "staged-release1.txt";

// "/1/staged-release1.txt": the URL path on the web server.
std::string StagedReleasePath();

// The pointer's text: "BASEURL=" and the staged release folder's address,
// read like the resource information's.
std::string StagedReleaseText(const std::string& stagedAddress);

// The release folder a pointer's text names: `parent` gets the folder above
// the releases, `release` its number. False for any other text: a pointer
// names a release folder or nothing.
bool ReleaseNamedByStagedPointer(const std::string& text, std::string& parent, std::uint64_t& release);

}  // namespace kuvaro
