#include "shell/app_paths.h"

#include <cstring>

namespace kuvaro {

bool EndsWithSeparator(const char* path, LeadBytePredicate isLeadByte) {
    // Walk forward from the start: only there are character boundaries known
    // in a double-byte code page.
    const char* last = nullptr;
    for (const char* p = path; *p != '\0';) {
        last = p;
        if (isLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0')
            p += 2;
        else
            p += 1;
    }
    if (last == nullptr || last[1] != '\0') return false;
    return *last == '\\' || *last == '/';
}

bool AppendPathPart(char* path, const char* name, LeadBytePredicate isLeadByte) {
    const std::size_t pathBytes = std::strlen(path);
    const bool separator = pathBytes != 0 && !EndsWithSeparator(path, isLeadByte);
    const std::size_t nameBytes = std::strlen(name);
    if (pathBytes + (separator ? 1 : 0) + nameBytes + 1 > kPathBufferBytes) return false;
    char* end = path + pathBytes;
    if (separator) *end++ = '\\';
    std::memcpy(end, name, nameBytes + 1);
    return true;
}

bool JoinPath(char* out, const char* folder, const char* name, LeadBytePredicate isLeadByte) {
    out[0] = '\0';
    const std::size_t folderBytes = std::strlen(folder);
    if (folderBytes + 1 > kPathBufferBytes) return false;
    std::memcpy(out, folder, folderBytes + 1);
    if (AppendPathPart(out, name, isLeadByte)) return true;
    out[0] = '\0';
    return false;
}

}  // namespace kuvaro
