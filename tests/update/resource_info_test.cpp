#include "update/resource_info.h"

#include <gtest/gtest.h>

namespace kuvaro {
namespace {

// One body and its expected classification. The texts are std::string, not char pointers, so a row
// can carry a zero byte with its true length.
struct Case {
    const char* name;
    std::string text;
    ResourceInfoKind kind;
    // For an address this is what follows the eight prefix bytes, for a message the whole text,
    // and for an empty body nothing.
    std::string value;
};

TEST(ResourceInfo, ClassifiesTextsByteForByte) {
    // Put in front, these three bytes move the prefix to offset 3, so the text no longer starts
    // with it and counts as a message.
    const std::string bom = "\xEF\xBB\xBF";
    // The row with a zero byte passes its length, since a plain literal would end at the zero: 8
    // prefix bytes plus 3 give 11, and 3 remain as the value.
    const Case cases[] = {
        {"address ending in slash", "BASEURL=http://cdn.example/app/", ResourceInfoKind::kBaseAddress,
         "http://cdn.example/app/"},
        {"line end stays part of the address", "BASEURL=http://h/a/\r\n", ResourceInfoKind::kBaseAddress,
         "http://h/a/\r\n"},
        {"blank after the address stays", "BASEURL=http://h/ ", ResourceInfoKind::kBaseAddress, "http://h/ "},
        {"prefix alone is an empty address", "BASEURL=", ResourceInfoKind::kBaseAddress, ""},
        {"second prefix is part of the address", "BASEURL=BASEURL=x", ResourceInfoKind::kBaseAddress,
         "BASEURL=x"},
        {"embedded zero byte is kept", std::string("BASEURL=a\0b", 11), ResourceInfoKind::kBaseAddress,
         std::string("a\0b", 3)},
        {"lower-case prefix", "baseurl=http://h/", ResourceInfoKind::kMessage, "baseurl=http://h/"},
        {"mixed-case prefix", "BaseUrl=http://h/", ResourceInfoKind::kMessage, "BaseUrl=http://h/"},
        {"byte-order mark first", bom + "BASEURL=http://h/", ResourceInfoKind::kMessage,
         bom + "BASEURL=http://h/"},
        {"blank line first", "\r\nBASEURL=http://h/", ResourceInfoKind::kMessage, "\r\nBASEURL=http://h/"},
        {"leading blank", " BASEURL=http://h/", ResourceInfoKind::kMessage, " BASEURL=http://h/"},
        {"shorter than the prefix", "BASEURL", ResourceInfoKind::kMessage, "BASEURL"},
        {"one byte", "x", ResourceInfoKind::kMessage, "x"},
        {"Shift_JIS maintenance notice", "\x83\x81\x83\x93\x83\x65\x83\x69\x83\x93\x83\x58\x92\x86",
         ResourceInfoKind::kMessage, "\x83\x81\x83\x93\x83\x65\x83\x69\x83\x93\x83\x58\x92\x86"},
        {"empty body", "", ResourceInfoKind::kEmpty, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResourceInfo info = ClassifyResourceInfo(c.text);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.value, c.value);
    }
}

TEST(ResourceInfo, UrlIsTheFixedPathOnTheServiceHost) {
    EXPECT_EQ(ResourceInfoUrl("kuvaro.q-orb.jp"), "http://kuvaro.q-orb.jp/1/resinfo-release1.txt");
    EXPECT_EQ(ResourceInfoUrl("127.0.0.1:47911"), "http://127.0.0.1:47911/1/resinfo-release1.txt");
    EXPECT_EQ(ResourceInfoUrl("https://kuvaro.example.jp"), "https://kuvaro.example.jp/1/resinfo-release1.txt");
}

}  // namespace
}  // namespace kuvaro
