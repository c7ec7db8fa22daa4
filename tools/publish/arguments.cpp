#include "publish/arguments.h"

#include "common/command_line.h"
#include "common/lock_wait.h"
#include "integrity/statement.h"

namespace kuvaro::publish {
namespace {

// The help text and the error messages below spell this flag out themselves, so a new spelling has
// to be carried into them by hand.
constexpr char kUnsignedFlag[] = "--unsigned";

const char kUsage[] =
    "Usage:\n"
    "  kuvaro-publish [--versioned] --source DIR --webroot DIR --base-url URL\n"
    "                 [--launcher FILE | --no-launcher] [--patches-from N]\n"
    "  kuvaro-publish --versioned --stage --source DIR --webroot DIR --base-url URL\n"
    "  kuvaro-publish --unstage --webroot DIR\n"
    "  kuvaro-publish --webroot DIR --message TEXT\n"
    "  kuvaro-publish --webroot DIR --message-file FILE\n"
    "  kuvaro-publish prune --webroot DIR --keep N      (see prune --help)\n"
    "  kuvaro-publish promote rN --webroot DIR          (see promote --help)\n"
    "  kuvaro-publish check http[s]://host[:port]       (see check --help)\n"
    "  kuvaro-publish keygen --out FILE\n"
    "\n"
    "Publishes the Kuvaro client for its launcher into a web server's document\n"
    "root.\n"
    "\n"
    "With --base-url, the program files in the source folder (kuvaro.exe, and\n"
    "gdiplus.dll when present) are published under the URL's path below the web\n"
    "root, each as NAME.md5 (its MD5 digest, 32 lowercase hex digits) and\n"
    "NAME.gz (its gzip archive); then 1/resinfo-release1.txt is set to\n"
    "\"BASEURL=\" followed by the URL. A file whose published digest and archive\n"
    "already match the source is left untouched.\n"
    "\n"
    "With --message or --message-file, 1/resinfo-release1.txt is set to that\n"
    "text instead: launchers show it to the players and do not update or start\n"
    "the client. The program files already published are left as they are.\n"
    "Every launcher reads the message in Shift_JIS (code page 932), those of\n"
    "earlier releases in nothing else, whatever the player's system, so a\n"
    "message in UTF-8 (a terminal's, an editor's) is converted to\n"
    "Shift_JIS, a file's byte-order mark dropped; one already in Shift_JIS is\n"
    "published byte for byte. A character that Shift_JIS cannot hold, or a\n"
    "file that is neither UTF-8 nor Shift_JIS, is refused (exit code 2).\n"
    "\n"
    "With --versioned (recommended: see below what a fixed folder cannot\n"
    "promise), the release goes into a new folder below the URL's path,\n"
    "r1/, r2/, ... (one above the highest present), and the resource information\n"
    "names that folder. No file of a published release is ever written again, so\n"
    "web caches may keep release folders for ever; prune removes old ones. An\n"
    "unchanged source publishes nothing. Without --versioned, a URL that ends\n"
    "in a release folder (.../r5/) is refused: nothing rewrites a release.\n"
    "Published files are made readable by everyone (0644, folders 0755)\n"
    "whatever the umask, so that the web server can read them.\n"
    "\n"
    "One publication or prune at a time works on a web root, and one\n"
    "publication at a time signs with a key: another waits for it (--wait) or\n"
    "stops, naming it (the lock files WEBROOT/.kuvaro-publish.lock and\n"
    "KEYFILE.lock, gone when the run ends).\n"
    "\n"
    "Every file is written under a temporary name and renamed into place, so a\n"
    "launcher never reads a half-written file, and the resource information is\n"
    "switched last. With --versioned, launchers move from one complete set to\n"
    "the other. A fixed folder's files are replaced one by one: a player who\n"
    "starts during the switch may read the old digest text and the new\n"
    "archive (one \"invalid md5\" box; the next start is right), and a signing\n"
    "launcher that reads the resource information with the other's statement\n"
    "waits one pause before it asks again; prefer --versioned. Run check\n"
    "against the server as the last step.\n"
    "\n"
    "With --launcher FILE, the launcher program FILE is published beside the\n"
    "program files as kuvaro-launcher.exe (.md5, .gz, and .sig when signing),\n"
    "checked and signed like them. Launchers built to update themselves fetch\n"
    "it and replace themselves when it differs from their own program; the\n"
    "others never ask for it. A publication without --launcher leaves the\n"
    "launcher published before in place: in a fixed folder its files stay\n"
    "(signed again with the release, like an unchanged program file), and a new\n"
    "release folder gets a copy of the current release's launcher files. Where\n"
    "no launcher was ever published, none is, and launchers keep themselves as\n"
    "they are. --no-launcher withdraws it: its files are removed from the fixed\n"
    "folder, or left out of the new release folder.\n"
    "\n"
    "With --sign-key, every file published gets a signed statement beside it\n"
    "(NAME.sig, and 1/resinfo-release1.txt.sig), which launchers built with\n"
    "the key's public half require. The release number is the highest one in\n"
    "the web root's statements that verify under the key, plus one, or\n"
    "--release N, which must be higher; statements that do not verify are not\n"
    "counted and are replaced. The key's own count, KEYFILE.last-release beside\n"
    "it, must be below the number counted from the web root, or the publication\n"
    "is refused (another or a restored web root) until --release N names the\n"
    "number; a web root ahead of the count is refused the same way. No release\n"
    "above 999999999999999999, the highest launchers accept, is ever signed.\n"
    "A web root that holds statements is published into unsigned only with\n"
    "--unsigned, and one signed with another key only with --rotate-key.\n"
    "\"keygen\" makes a key; see \"kuvaro-publish keygen --help\".\n"
    "Beside each program file's archive go patches from the same file in the\n"
    "last N releases (--patches-from N, none unless given; a fixed\n"
    "folder has only the file it held before), named\n"
    "NAME.from-<MD5 of the earlier file>.kpatch, each only where smaller than\n"
    "half the archive. Launchers built to apply patches fetch the one named by\n"
    "their installed file's digest and fall back to the archive; the others\n"
    "never ask for one.\n"
    "With --stage (and --versioned), the release folder is published in full,\n"
    "archives, patches and statements as for a live release, but the resource\n"
    "information is left as it is: 1/staged-release1.txt (and its .sig when\n"
    "signing) names the staged folder instead, for launchers built to fetch a\n"
    "release ahead; no other launcher reads it. The same publication without\n"
    "--stage, or \"promote rN\" of the staged folder, switches the resource\n"
    "information to it and removes the pointer; another --stage replaces it;\n"
    "--unstage removes the pointer and the staged folder. prune keeps it.\n"
    "Serve the files as they are: plain bytes cost the server and the launcher\n"
    "least. A server that packs its answers anyway (Apache's mod_deflate does so\n"
    "for the text files) is read correctly: launchers decode gzip and deflate.\n"
    "\n"
    "Options:\n"
    "  --source DIR         folder holding kuvaro.exe and optionally gdiplus.dll\n"
    "  --webroot DIR        the web server's document root (created if missing)\n"
    "  --base-url URL       http[s]://host[:port]/path/ ending in \"/\"; path segments\n"
    "                       of letters, digits, \"-\", \".\", \"_\" and \"~\"; an IPv4\n"
    "                       host without leading zeros, an IPv6 host in brackets\n"
    "  --message TEXT       a message for the players instead of a base address,\n"
    "                       published in Shift_JIS\n"
    "  --message-file FILE  the same, read from a file in UTF-8 or Shift_JIS\n"
    "  --versioned          publish into a new release folder below the URL\n"
    "  --launcher FILE      also publish this launcher program for self-update\n"
    "  --no-launcher        publish no launcher, withdrawing one published before\n"
    "  --patches-from N     patches from the last N releases' files (0-50)\n"
    "  --sign-key FILE      sign with this release key (native build only)\n"
    "  --release N          the release number of the statements (with --sign-key)\n"
    "  --unsigned           publish without statements where there are some\n"
    "  --rotate-key         sign with a key other than the web root's statements\n"
    "                       carry (once launchers with both keys are out)\n"
    "  --dry-run            say what would be written, signed and removed, and\n"
    "                       the release number; write nothing\n"
    "  --move-host          let the base address move to another host or port\n"
    "                       than the one live now (refused without it)\n"
    "  --move-path          let the base address move to another folder than\n"
    "                       the one live now (refused without it)\n"
    "  --stage              publish the release folder ahead, without the switch\n"
    "  --unstage            withdraw the staged release\n"
    "  --wait SECONDS       how long to wait for another publication or prune of\n"
    "                       the web root, or one signing with the key (60)\n"
    "  -h, --help           show this text\n"
    "\n"
    "Exit codes:\n"
    "  0  published, staged or withdrawn (or everything was already current,\n"
    "     or nothing was staged to withdraw)\n"
    "  1  unexpected internal failure\n"
    "  2  bad command line, base address or message (a character Shift_JIS\n"
    "     lacks, a file neither UTF-8 nor Shift_JIS; a release folder named\n"
    "     without --versioned), or an unsafe publication (another signing\n"
    "     key without --rotate-key, unsigned over signed statements, another\n"
    "     host or port without --move-host, another folder without\n"
    "     --move-path, a web root ahead of the key's\n"
    "     record, a release beyond what launchers accept)\n"
    "  3  an input file is missing or unreadable, or a program file (the\n"
    "     launcher included) is empty or not a Windows program, or the file\n"
    "     given as the launcher is the game client, is not named\n"
    "     kuvaro-launcher.exe by its version resource, or has none and lacks\n"
    "     the launcher's window class\n"
    "  4  the web root cannot be written\n"
    "  5  another run publishes into or prunes the web root, or signs with the\n"
    "     key, and did not finish within --wait; the message names it\n";

}  // namespace

// The pointer refers to a constant with static storage, so it stays valid for the whole run and
// the caller must not free it.
const char* UsageText() { return kUsage; }

std::vector<tools::OptionRule> PublishOptionRules(PublishArguments& out) {
    using tools::OptionRule;
    return {
        OptionRule::Value("--source", out.sourceFolder),
        OptionRule::Value("--webroot", out.webRoot),
        OptionRule::Value("--base-url", out.baseAddress),
        // An empty message is refused later, with its own reason.
        OptionRule::Value("--message", out.message).Given(out.hasMessage).EmptyAllowed(),
        OptionRule::Value("--message-file", out.messageFile),
        OptionRule::Value("--launcher", out.launcherFile),
        OptionRule::Flag("--no-launcher", out.noLauncher),
        OptionRule::Value("--sign-key", out.signKeyFile),
        OptionRule::Value("--release", out.releaseText),
        OptionRule::Flag("--versioned", out.versioned),
        OptionRule::Flag(kUnsignedFlag, out.unsignedWanted),
        OptionRule::Flag("--rotate-key", out.rotateKey),
        OptionRule::Value("--wait", out.waitText),
        OptionRule::Flag("--move-host", out.moveHost),
        OptionRule::Flag("--move-path", out.movePath),
        OptionRule::Flag("--dry-run", out.dryRun),
        OptionRule::Value("--patches-from", out.patchesFromText),
        OptionRule::Flag("--stage", out.stage),
        OptionRule::Flag("--unstage", out.unstage),
    };
}

namespace {

// Withdrawing the staged release names nothing but the web root.
std::string CheckUnstageArguments(const PublishArguments& out) {
    if (out.webRoot.empty()) return "--webroot is required";
    if (out.stage) return "--stage and --unstage exclude each other";
    if (!out.baseAddress.empty() || out.hasMessage || !out.messageFile.empty() || !out.sourceFolder.empty() ||
        out.versioned || !out.launcherFile.empty() || out.noLauncher || !out.signKeyFile.empty() ||
        !out.releaseText.empty() || out.unsignedWanted || out.rotateKey || out.moveHost || out.movePath ||
        !out.patchesFromText.empty())
        return "--unstage withdraws the staged release and takes only --webroot, --wait and --dry-run";
    return {};
}

std::string CheckStageArguments(const PublishArguments& out) {
    if (!out.stage || (out.versioned && !out.baseAddress.empty())) return {};
    return "--stage publishes a release folder ahead of its switch; it needs --versioned and --base-url";
}

}  // namespace

std::string CheckPublishArguments(PublishArguments& out) {
    if (out.unstage) {
        if (std::string problem = CheckUnstageArguments(out); !problem.empty()) return problem;
        if (!out.waitText.empty() && !tools::ParseWaitSeconds(out.waitText, out.waitSeconds))
            return "--wait takes whole seconds from 0 to " + std::to_string(tools::kMaxLockWaitSeconds);
        return {};
    }
    const bool hasMessageFile = !out.messageFile.empty();
    const int modes = (out.baseAddress.empty() ? 0 : 1) + (out.hasMessage ? 1 : 0) + (hasMessageFile ? 1 : 0);
    if (out.webRoot.empty()) return "--webroot is required";
    if (modes == 0) return "give one of --base-url, --message or --message-file";
    if (modes > 1) return "--base-url, --message and --message-file exclude each other";
    if (!out.baseAddress.empty() && out.sourceFolder.empty())
        return "--base-url needs --source, the folder with the program files";
    if (out.versioned && out.baseAddress.empty())
        return "--versioned is only used with --base-url; a message has no release folder";
    if (out.baseAddress.empty() && (!out.launcherFile.empty() || out.noLauncher))
        return "--launcher and --no-launcher are only used with --base-url; a message publishes no program files";
    if (!out.launcherFile.empty() && out.noLauncher) return "--launcher and --no-launcher exclude each other";
    if (out.baseAddress.empty() && !out.sourceFolder.empty())
        return "--source is only used with --base-url; a message publishes no program files";
    if (!out.signKeyFile.empty() && out.unsignedWanted) return "--sign-key and --unsigned exclude each other";
    if (out.rotateKey && out.signKeyFile.empty())
        return "--rotate-key changes the key that signs; it needs --sign-key";
    if (!out.releaseText.empty() && out.signKeyFile.empty())
        return "--release numbers signed statements; it needs --sign-key";
    if (!out.releaseText.empty() && !ParseReleaseNumber(out.releaseText, out.release))
        return "--release takes a whole number from 1 up, not \"" + out.releaseText + "\"";
    if (out.moveHost && out.baseAddress.empty()) return "--move-host is only used with --base-url";
    if (out.movePath && out.baseAddress.empty()) return "--move-path is only used with --base-url";
    if (!out.waitText.empty() && !tools::ParseWaitSeconds(out.waitText, out.waitSeconds))
        return "--wait takes whole seconds from 0 to " + std::to_string(tools::kMaxLockWaitSeconds) + ", not \"" +
               out.waitText + "\"";
    if (!out.patchesFromText.empty() && out.baseAddress.empty())
        return "--patches-from is only used with --base-url; a message publishes no program files";
    if (!out.patchesFromText.empty() && !ParsePatchesFrom(out.patchesFromText, out.patchesFrom))
        return "--patches-from takes a whole number from 0 to " + std::to_string(kMaxPatchesFrom) + ", not \"" +
               out.patchesFromText + "\"";
    return CheckStageArguments(out);
}

ParsedArguments ParsePublishArguments(const std::vector<std::string>& args) {
    ParsedArguments parsed;
    PublishArguments& out = parsed.arguments;
    tools::CommandLineRules rules;
    rules.options = PublishOptionRules(out);
    if (const tools::ArgumentFault fault = tools::ReadArguments(args, rules, out.help)) {
        parsed.error = tools::FaultText(fault);
        return parsed;
    }
    if (!out.help) parsed.error = CheckPublishArguments(out);
    return parsed;
}

}  // namespace kuvaro::publish
