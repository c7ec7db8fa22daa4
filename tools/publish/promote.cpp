/*
 * Publishes an earlier release again under a new number. RunPromote reads the command line, finds
 * the folder above the releases and locates the old release below the web root; its archives are
 * then unpacked into a scratch folder, which becomes the source folder of a versioned publication.
 * One PublishArguments object is filled along the way and handed to RunPublication, which does the
 * publishing. The checks here come before that call, and until then this code writes files only
 * into the scratch folder. With a signing key, the unpacked files must also match statements made
 * by that same key.
 */
#include "publish/promote.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "common/base_address.h"
#include "common/command_line.h"
#include "common/layout_links.h"
#include "layout/published_layout.h"
#include "layout/release_folder.h"
#include "publish/arguments.h"
#include "common/release_key.h"
#include "publish/gzip_archive.h"
#include "publish/live_release.h"
#include "publish/publisher.h"
#include "publish/statements.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;
namespace {

const char kUsage[] =
    "Usage:\n"
    "  kuvaro-publish promote rN --webroot DIR [--base-url URL] [--sign-key FILE]\n"
    "                 [--release N] [--unsigned] [--wait SECONDS] [--dry-run]\n"
    "\n"
    "Publishes the files of the earlier release rN again, as a new release\n"
    "folder with the next number, and switches the resource information to it:\n"
    "the way back from a client that crashes on start. Its launcher files go\n"
    "with it (or none, where rN offered none). With --sign-key the new release\n"
    "is signed with the next release number, above the one players have, so\n"
    "that launchers that check signatures take it; rN's own statements are\n"
    "never served again, since launchers refuse an older release.\n"
    "\n"
    "The release staged with --stage goes live as it is instead: promote rN\n"
    "of the staged rN makes no new folder, writes only the resource information\n"
    "and removes the staged pointer.\n"
    "\n"
    "rN lies in the folder of the release the resource information names; give\n"
    "--base-url (the folder above the releases) when it names none, as while a\n"
    "message is up. Every file of rN must unpack to its digest text. The\n"
    "publication is a --versioned one in all else: one run per web root at a\n"
    "time, the key's record, --dry-run, and the same exit codes (see --help of\n"
    "kuvaro-publish).\n";

// An absent file, or one that is not a regular file, reads as empty text, which UnpackRelease
// takes to mean that there is no digest text. Nothing is trimmed from what is read.
std::string ReadText(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch folder for the unpacked release, removed with what it holds.
class ScratchFolder {
public:
    // To be called once, before path() is used. Until it succeeds path_ stays empty, and the
    // destructor then removes nothing.
    std::string Create() {
        std::random_device device;
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) return "no temporary folder: " + ec.message();
        for (int attempt = 0; attempt < 16; ++attempt) {
            const fs::path candidate = base / ("kuvaro-promote-" + std::to_string(device()));
            // For a folder that exists already, create_directory returns false without an error,
            // so a folder left by another run is not taken over and later deleted; the next random
            // number is tried instead.
            if (fs::create_directory(candidate, ec)) {
                path_ = candidate;
                return {};
            }
        }
        return "cannot create a temporary folder in " + base.string();
    }
    // The error_code overload keeps a failed clean-up from throwing out of the destructor; what
    // could not be deleted stays in the temporary folder.
    ~ScratchFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The program files of `release`, unpacked into `into` and checked against
// their digest texts; `launcher` says whether the release offered one, and
// `names` gets the files unpacked.
std::string UnpackRelease(const fs::path& release, const fs::path& into, bool& launcher,
                          std::vector<std::string>& unpackedNames) {
    std::vector<std::string> names;
    for (const ProgramFile& file : kProgramFiles) names.push_back(file.name);
    names.push_back(kLauncherFileName);
    launcher = false;
    unpackedNames.clear();
    for (const std::string& name : names) {
        const std::string digest = ReadText(release / DigestName(name));
        std::error_code ec;
        // With neither digest text nor archive, the release did not offer this file and it is
        // passed over. With only one of the two the loop goes on, and an archive without a digest
        // text then fails the comparison with the empty digest below.
        if (digest.empty() && !fs::exists(release / ArchiveName(name), ec)) continue;
        std::string unpacked;
        if (std::string problem = UnpackArchive(release / ArchiveName(name), into / name, unpacked); !problem.empty())
            return problem;
        if (unpacked != digest)
            return (release / ArchiveName(name)).string() + " does not unpack to its digest text " +
                   (release / DigestName(name)).string() + ", so the release is not sound; choose another";
        if (name == kLauncherFileName) launcher = true;
        unpackedNames.push_back(name);
    }
    return {};
}

// A promotion signs the files of an old release again, under a new number.
// The web root alone cannot vouch for them (a client swapped into an old
// folder would become signed code): each must carry a statement of this key
// that verifies and gives the size and SHA-256 of exactly the bytes unpacked.
std::string VouchedByStatements(const fs::path& release, const fs::path& unpacked,
                                const std::vector<std::string>& names, const std::string& keyFile) {
    tools::ReleaseKey key;
    if (std::string problem = key.Load(keyFile); !problem.empty()) return problem;
    for (const std::string& name : names) {
        const fs::path statementPath = release / StatementName(name);
        const PublishedStatements published = ReadPublishedStatements({statementPath});
        ContentDigests content;
        std::string why;
        // The order of the tests matters: front() may be read only once `sound` is known not to be
        // empty, and the file is hashed only when key and name fit. The name is compared because a
        // statement copied from beside another file would still verify; size and SHA-256 then tie
        // it to the bytes unpacked.
        if (published.sound.empty())
            why = published.unsound.empty() ? "has no statement beside it (" + statementPath.string() + ")"
                                            : "has a statement beside it that does not verify (" +
                                                  statementPath.string() + ")";
        else if (published.sound.front().key != key.publicKey())
            why = "has a statement signed by another key than " + keyFile;
        else if (published.sound.front().name != name)
            why = "has a statement about \"" + published.sound.front().name + "\"";
        else if (std::string problem = SummarizeFile(unpacked / name, content); !problem.empty())
            return problem;
        else if (content.size != published.sound.front().size || content.sha256 != published.sound.front().sha256)
            why = "does not unpack to the bytes its statement " + statementPath.string() + " describes";
        if (!why.empty())
            return (release / ArchiveName(name)).string() + " " + why + ", so nothing but the web root vouches for "
                   "it, and promote signs only what this key signed before; nothing is signed and the site stays "
                   "as it was; publish the release again from the built files (--versioned --source DIR)";
    }
    return {};
}

}  // namespace

const char* PromoteUsageText() { return kUsage; }

namespace {

// The options of a publication that promote takes: read by the same rules
// into the same arguments.
constexpr const char* kPromoteOptions[] = {"--webroot", "--base-url", "--sign-key", "--release",
                                           "--wait",    "--dry-run",  "--unsigned", "--move-host"};

// The command line after "promote": the release folder's number, then
// publication options. Empty, or the usage error.
std::string ReadPromoteArguments(const std::vector<std::string>& args, std::uint64_t& number,
                                 PublishArguments& given) {
    // Looked for first, because "--help" would otherwise be refused as the name of a release
    // folder.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        given.help = true;
        return {};
    }
    if (args.empty() || !ParseReleaseFolderName(args[0], number))
        return "promote takes the release folder first (r1, r2, ...), not \"" + (args.empty() ? "" : args[0]) + "\"";
    tools::CommandLineRules rules;
    // Only the rules named in kPromoteOptions are passed on. --source and --versioned are not
    // among them, since RunPromote sets both fields itself. A listed name that matches no
    // publication rule adds nothing.
    for (tools::OptionRule& rule : PublishOptionRules(given))
        for (const char* name : kPromoteOptions)
            if (std::string(rule.name) == name) rules.options.push_back(rule);
    if (const tools::ArgumentFault fault =
            tools::ReadArguments(std::vector<std::string>(args.begin() + 1, args.end()), rules, given.help))
        return tools::FaultText(fault);
    // A call for help after the release folder, as in "r5 --help", needs no web root.
    if (!given.help && given.webRoot.empty()) return "--webroot is required";
    return {};
}

// The folder above the releases: the one the resource information names
// its release in, unless the operator names it. Empty, or why not.
std::string FolderAboveReleases(const PublishArguments& given, std::string& parentAddress) {
    parentAddress = given.baseAddress;
    // An address given with --base-url wins, and the resource information is then not read here.
    if (parentAddress.empty()) {
        const LiveRelease live = ReadLiveRelease(given.webRoot);
        if (live.release == 0)
            return "the resource information of " + given.webRoot +
                   " names no release folder; give --base-url, the address of the folder above the releases";
        parentAddress = live.parent;
    }
    // The address of a release itself is refused: with r5 to promote, one ending in r7 would lead
    // to r7/r5. Only the yes or no of the split is used, not the two values it fills in.
    std::string parentAddressChecked;
    std::uint64_t ignored = 0;
    if (SplitReleaseAddress(parentAddress, parentAddressChecked, ignored))
        return "give the address of the folder above the releases, not " + parentAddress;
    // Applies to an address taken from the resource information as well as to one given on the
    // command line.
    if (std::string problem = tools::CheckBaseAddress(parentAddress); !problem.empty())
        return "the base address \"" + parentAddress + "\" is not usable: " + problem;
    return {};
}

// The release folder to promote, checked for links before it is looked at:
// a link for it, for a file in it or for a folder above it would publish
// whatever it names. Returns an exit code; kExitOk with `release` set.
int FindReleaseToPromote(const PublishArguments& given, const std::string& parentAddress, std::uint64_t number,
                         fs::path& release, std::ostream& err) {
    if (std::string problem = tools::RefuseLayoutLinks(given.webRoot, parentAddress); !problem.empty()) {
        err << "kuvaro-publish promote: " << problem << "\n";
        return kExitOutput;
    }
    // The address's path segments are laid under the web root: with segments a and b, release 7 is
    // looked for in a/b/r7 there.
    release = fs::path(given.webRoot);
    for (const std::string& segment : tools::BasePathSegments(parentAddress)) release /= segment;
    release /= ReleaseFolderName(number);
    std::error_code ec;
    // With an error code passed, a folder that cannot be examined counts as absent instead of
    // throwing.
    if (!fs::is_directory(release, ec)) {
        err << "kuvaro-publish promote: there is no release folder " << release.string() << "\n";
        return kExitInput;
    }
    return kExitOk;
}

}  // namespace

int RunPromote(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::uint64_t number = 0;
    PublishArguments publication;
    const std::string error = ReadPromoteArguments(args, number, publication);
    if (const std::optional<int> code = tools::AnswerCommandLine("kuvaro-publish promote", publication.help, error,
                                                                 PromoteUsageText(), out, err))
        return *code;
    std::string parentAddress;
    if (std::string problem = FolderAboveReleases(publication, parentAddress); !problem.empty()) {
        err << "kuvaro-publish promote: " << problem << "\n";
        return kExitUsage;
    }
    // Declared ahead of the returns below, so each of them removes the folder again. It has to
    // exist this early because CheckPublishArguments gets its path as the source folder.
    ScratchFolder scratch;
    if (std::string problem = scratch.Create(); !problem.empty()) {
        err << "kuvaro-publish promote: " << problem << "\n";
        return kExitOutput;
    }
    // A versioned publication of the unpacked files in all else, judged
    // by the same rules before anything is unpacked.
    publication.versioned = true;
    // Fills in the address found when none was given, so that the new release goes beside the old
    // one.
    publication.baseAddress = parentAddress;
    publication.sourceFolder = scratch.path().string();
    if (std::string problem = CheckPublishArguments(publication); !problem.empty()) {
        err << "kuvaro-publish promote: " << problem << "\n";
        return kExitUsage;
    }
    fs::path release;
    if (const int code = FindReleaseToPromote(publication, parentAddress, number, release, err); code != kExitOk)
        return code;
    bool launcher = false;
    std::vector<std::string> names;
    if (std::string problem = UnpackRelease(release, scratch.path(), launcher, names); !problem.empty()) {
        err << "kuvaro-publish promote: " << problem << "\n";
        return kExitInput;
    }
    // Without --sign-key the statements are not looked at, and the digest texts compared while
    // unpacking are the only check of the content.
    if (!publication.signKeyFile.empty() && tools::SigningSupported())
        if (std::string problem = VouchedByStatements(release, scratch.path(), names, publication.signKeyFile);
            !problem.empty()) {
            err << "kuvaro-publish promote: " << problem << "\n";
            return kExitInput;
        }
    out << "promoting " << ReleaseFolderName(number) << " (" << release.string() << ")\n";
    // One of the two fields is set from what UnpackRelease found, so the new release offers a
    // launcher only where the old one did.
    if (launcher)
        publication.launcherFile = (scratch.path() / kLauncherFileName).string();
    else
        publication.noLauncher = true;
    // `scratch` is destroyed only after RunPublication has returned, so the source files last as
    // long as it runs.
    return RunPublication(publication, out, err);
}

}  // namespace kuvaro::publish
