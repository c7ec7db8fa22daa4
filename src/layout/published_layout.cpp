/*
 * Builds published names by plain concatenation, taking the given name as it is.
 */
#include "layout/published_layout.h"

namespace kuvaro {

std::string ResourceInfoPath() {
    return std::string("/") + kResourceInfoFolder + "/" + kResourceInfoName;
}

std::string DigestName(const std::string& programFile) { return programFile + kDigestSuffix; }

std::string ArchiveName(const std::string& programFile) { return programFile + kArchiveSuffix; }

std::string StatementName(const std::string& publishedName) { return publishedName + kStatementSuffix; }

// Widens char by char without a code page, which is right only while the name is ASCII.
std::wstring WideName(const std::string& asciiName) {
    return std::wstring(asciiName.begin(), asciiName.end());
}

}  // namespace kuvaro
