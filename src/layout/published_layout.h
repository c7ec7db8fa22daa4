// Where the service's web server keeps what the launcher fetches, by name.
// The launcher and the operator's publishing tool both build from this one
// place, so a published file is added or renamed here and nowhere else.
// Pure names, no I/O.
#pragma once

#include <cstddef>
#include <string>

namespace kuvaro {

// The resource information lives under the web root itself, not under the
// base address it names.
constexpr char kResourceInfoFolder[] = "1";
constexpr char kResourceInfoName[] = "resinfo-release1.txt";

// The text that marks the resource information as a base address.
constexpr char kBaseUrlPrefix[] = "BASEURL=";
constexpr std::size_t kBaseUrlPrefixBytes = sizeof(kBaseUrlPrefix) - 1;

// Beside each program file under the base address: its digest text and its
// gzip archive.
constexpr char kDigestSuffix[] = ".md5";
constexpr char kArchiveSuffix[] = ".gz";
// Beside a program file's files and the resource information, where a
// release is signed: the signed statement about it.
constexpr char kStatementSuffix[] = ".sig";

constexpr char kClientFileName[] = "kuvaro.exe";
constexpr char kGraphicsLibraryFileName[] = "gdiplus.dll";
// The launcher's own program, published beside the program files for
// launchers that keep themselves current; not one of kProgramFiles, which
// are the client's files in the install folder.
constexpr char kLauncherFileName[] = "kuvaro-launcher.exe";

struct ProgramFile {
    const char* name;
    // The client is always needed; the graphics library only on systems
    // that lack one, so a release may leave it out.
    bool required;
};

// The client first, then what it needs, the order in which the tools
// judge and publish them (what is required is judged first). The launcher
// refreshes them from the last to the first, so that what the client needs
// is in place before the client is.
constexpr ProgramFile kProgramFiles[] = {
    {kClientFileName, true},
    {kGraphicsLibraryFileName, false},
};

// "/1/resinfo-release1.txt": the URL path on the web server.
std::string ResourceInfoPath();

// The names published beside a program file; under a base address they
// are its URLs as well, since the address is a plain prefix.
std::string DigestName(const std::string& programFile);
std::string ArchiveName(const std::string& programFile);
// "kuvaro.exe.sig" for "kuvaro.exe", "resinfo-release1.txt.sig" for the
// resource information.
std::string StatementName(const std::string& publishedName);

// A published name as a part of a wide-character path: every name here is
// ASCII, which every code page reads alike.
std::wstring WideName(const std::string& asciiName);

}  // namespace kuvaro
