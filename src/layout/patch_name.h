// Where a patch for a program file is published: beside the file's
// archive, named by the digest text of the installed file it applies to,
// so a launcher that knows its file's digest finds its patch without a
// list. Pure names, no I/O.
#pragma once

#include <string>

namespace kuvaro {

constexpr char kPatchFromInfix[] = ".from-";
constexpr char kPatchSuffix[] = ".kpatch";

// "kuvaro.exe.from-<md5>.kpatch" for "kuvaro.exe" and the digest text
// <md5> (32 lowercase hexadecimal digits) of the file it applies to.
std::string PatchName(const std::string& programFile, const std::string& fromDigestText);

// True for a name PatchName makes for `programFile`, whatever the digest
// text; `fromDigestText` gets it. A digest text of any other form is no
// patch's name.
bool ParsePatchName(const std::string& name, const std::string& programFile, std::string& fromDigestText);

}  // namespace kuvaro
