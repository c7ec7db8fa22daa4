// The fixture of the tests of signed publications: a source folder with a
// client, a web root, a release key, and statements checked the way a
// launcher checks them, with libcrypto in place of CNG.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "common/release_key.h"
#include "common/sha256_stream.h"
#include "integrity/statement.h"
#include "publish/publisher.h"
#include "support/program_bytes.h"
#include "support/temp_dir.h"

namespace kuvaro::publish {

inline constexpr char kResourceInfo[] = "1/resinfo-release1.txt";

// The release number on the first line of a key's record.
inline std::uint64_t RecordedNumber(const std::string& recordFile) {
    const std::string text = test::ReadBytes(recordFile);
    std::uint64_t release = 0;
    EXPECT_TRUE(ParseDecimalField(text.substr(0, text.find('\n')), release)) << text;
    return release;
}
inline constexpr char kResourceInfoName[] = "/1/resinfo-release1.txt";

class SignedPublish : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tools::SigningSupported()) GTEST_SKIP() << "this build of the tool cannot sign";
        std::filesystem::create_directories(source);
        test::WriteBytes((source / "kuvaro.exe").string(), client);
        ASSERT_EQ(Run({"keygen", "--out", keyFile}), kExitOk) << err.str();
        ASSERT_EQ(key.Load(keyFile), "");
        keys.push_back(key.publicKey());
    }

    int Run(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        return cli::RunTool(args, out, err);
    }
    int Release(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--source", source.string(), "--webroot", webRoot.string(), "--base-url",
                                      "http://h/c/"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
    int SignedRelease(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--sign-key", keyFile});
        return Release(extra);
    }
    std::string Published(const std::string& relative) const { return test::ReadBytes((webRoot / relative).string()); }

    // The statement at `relative` as a launcher takes it: by our key, for
    // `name`, and describing `content` exactly. Returns its release.
    std::uint64_t ExpectStatementOf(const std::string& relative, const std::string& name, const std::string& content) {
        StatementExpectation expected;
        expected.name = name;
        expected.keys = &keys;
        Statement statement;
        EXPECT_EQ(CheckStatement(Published(relative), expected, tools::VerifyWithLibcrypto, statement),
                  StatementFault::kNone) << relative;
        Sha256 sha{};
        EXPECT_TRUE(tools::Sha256OfBytes(content, sha));
        EXPECT_EQ(CheckContent(statement, content.size(), sha), StatementFault::kNone) << relative;
        return statement.release;
    }

    test::TempDir dir;
    const std::filesystem::path source = dir.path() / "release";
    const std::filesystem::path webRoot = dir.path() / "www";
    const std::string keyFile = dir.File("release.key");
    const std::string client = test::AsProgram(test::PatternBytes(200000));
    tools::ReleaseKey key;
    std::vector<PublicKey> keys;
    std::ostringstream out;
    std::ostringstream err;
};

}  // namespace kuvaro::publish
