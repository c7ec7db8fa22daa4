// Statements as a hostile server could send them. The form is canonical, so
// the property is exact: whatever the parser accepts must be byte for byte
// what the formatter makes of the parsed fields, and the signed part must
// end right before the signature line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "integrity/statement.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string g_signedPart;

bool RecordSignedPart(const kuvaro::PublicKey&, const std::string& message, const kuvaro::Signature&) {
    g_signedPart = message;
    return true;
}

void CheckStatement(const std::string& input) {
    kuvaro::Statement statement;
    if (!kuvaro::ParseStatement(input, statement)) return;
    const std::string body = kuvaro::FormatStatementBody(statement.key, statement.name, statement.size,
                                                         statement.sha256, statement.release);
    Check(kuvaro::FormatSignedStatement(body, statement.signature) == input);
    Check(statement.signedBytes == body.size());
    Check(statement.release >= 1);
    Check(input.size() <= kuvaro::kMaxStatementBytes);

    // The full check hands exactly the signed part to the signature seam.
    const std::vector<kuvaro::PublicKey> keys{statement.key};
    kuvaro::StatementExpectation expected;
    expected.name = statement.name;
    expected.minimumRelease = statement.release;
    expected.keys = &keys;
    kuvaro::Statement checked;
    Check(kuvaro::CheckStatement(input, expected, RecordSignedPart, checked) == kuvaro::StatementFault::kNone);
    Check(g_signedPart == body);
    expected.minimumRelease = statement.release + 1;
    Check(kuvaro::CheckStatement(input, expected, RecordSignedPart, checked) ==
          kuvaro::StatementFault::kOlderRelease);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckStatement(input);
    return 0;
}
