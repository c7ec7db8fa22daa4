/*
 * Carries out the keygen command: it either makes a release key together with its release record,
 * or prints the public half of an existing key. RunKeygen settles help and command line faults
 * first, then handles --public in a branch that returns by itself, and otherwise goes on to create
 * the key. Both paths ask SigningSupported before touching a key file. Results go to `out`,
 * complaints to `err`, and the exit code tells the kind of failure.
 */
#include "publish/keygen.h"

#include "common/command_line.h"
#include "common/release_key.h"
#include "common/release_record.h"
#include "publish/publisher.h"

namespace kuvaro::publish {
using namespace kuvaro::tools;
namespace {

constexpr char kOutOption[] = "--out";

// RunKeygen returns these exit codes through named constants, so a change to either needs the
// other. The 128 hex digits are the 64 bytes of a P-256 public key, two coordinates of 32 bytes
// each.
const char kKeygenUsage[] =
    "Usage:\n"
    "  kuvaro-publish keygen --out FILE\n"
    "  kuvaro-publish keygen --public FILE\n"
    "\n"
    "Makes a new release key (ECDSA P-256) and writes its private half to FILE,\n"
    "readable by its owner only; an existing FILE is never replaced. Prints the\n"
    "public half, 128 hex digits, for the launcher's build setting\n"
    "KUVARO_RELEASE_KEYS. Keep FILE off the web server. Beside it, FILE.last-release\n"
    "records the last release signed with the key (0 to begin with); keep it\n"
    "with FILE.\n"
    "\n"
    "With --public, prints the public half of the key in FILE again, as --out\n"
    "printed it, and writes nothing.\n"
    "\n"
    "Exit codes:\n"
    "  0  key written (or its public half printed)\n"
    "  2  bad command line, or a build of the tool that cannot sign\n"
    "  3  with --public: FILE cannot be read or holds no release key\n"
    "  4  FILE exists already or cannot be written, or its record cannot\n"
    "     be written\n";

}  // namespace

int RunKeygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string file;
    std::string publicOf;
    bool help = false;
    CommandLineRules rules;
    // An empty FILE is told apart below: it is a missing one, not a wrong one.
    rules.options = {OptionRule::Value(kOutOption, file).EmptyAllowed(), OptionRule::Value("--public", publicOf)};
    const ArgumentFault fault = ReadArguments(args, rules, help);
    // Tested before the fault, so a request for help is answered even if the rest of the line is
    // wrong.
    if (help) {
        out << kKeygenUsage;
        return kExitOk;
    }
    if (fault) {
        err << "kuvaro-publish: keygen takes --out FILE or --public FILE\nTry 'kuvaro-publish keygen --help'.\n";
        return kExitUsage;
    }
    if (!publicOf.empty()) {
        if (!file.empty()) {
            err << "kuvaro-publish: keygen takes --out FILE or --public FILE, not both\n";
            return kExitUsage;
        }
        if (!SigningSupported()) {
            err << "kuvaro-publish: " << SigningUnsupportedText() << "\n";
            return kExitUsage;
        }
        ReleaseKey key;
        if (std::string problem = key.Load(publicOf); !problem.empty()) {
            err << "kuvaro-publish: " << problem << "\n";
            return kExitInput;
        }
        // Prints the digits alone on their line, without the labels used after key creation, so a
        // script can take the output as it is.
        out << ToHex(key.publicKey().data(), key.publicKey().size()) << "\n";
        return kExitOk;
    }
    // Reached both when --out is absent and when its value is empty, which the rule above lets
    // through for this message.
    if (file.empty()) {
        err << "kuvaro-publish: keygen needs --out FILE\nTry 'kuvaro-publish keygen --help'.\n";
        return kExitUsage;
    }
    if (!SigningSupported()) {
        err << "kuvaro-publish: " << SigningUnsupportedText() << "\n";
        return kExitUsage;
    }
    ReleaseKey key;
    // Comes before the record, which is named after the key file; if it fails, no record is
    // written.
    if (std::string problem = key.Generate(file); !problem.empty()) {
        err << "kuvaro-publish: " << problem << "\n";
        return kExitOutput;
    }
    // The count starts with the key, so that its first signature already
    // has a record to go above.
    if (std::string problem = WriteReleaseRecord(file, tools::ReleaseRecord{}); !problem.empty()) {
        // The key file stays in place here, and running the same command again would meet an
        // existing FILE. The public half isn't printed on this path, but --public can still show
        // it.
        err << "kuvaro-publish: the key was written, but its release record was not: " << problem << "\n";
        return kExitOutput;
    }
    // Printed last, so a public key shown here means that both the key and its record were
    // written.
    const PublicKey& publicKey = key.publicKey();
    out << "private key written to " << file << " (keep it off the web server)\n"
        << "public key, for -DKUVARO_RELEASE_KEYS=:\n"
        << ToHex(publicKey.data(), publicKey.size()) << "\n";
    return kExitOk;
}

}  // namespace kuvaro::publish
