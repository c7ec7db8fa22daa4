/*
 * Escapes a path one name at a time through LoggedWireText and puts the separators back as they
 * were, so a Windows backslash between names is not escaped.
 */
#include "common/shown_name.h"

#include "diag/wire_text.h"

namespace kuvaro::tools {
namespace {

bool IsSeparator(char c) {
    return c == '/' || c == static_cast<char>(std::filesystem::path::preferred_separator);
}

std::string EscapedNames(const std::string& text) {
    std::string shown, name;
    for (const char c : text) {
        if (!IsSeparator(c)) {
            name += c;
            continue;
        }
        shown += ShownName(name) + c;
        name.clear();
    }
    // The last name has no separator after it to flush it; when the text ends in one, `name` is
    // empty here.
    return shown + ShownName(name);
}

}  // namespace

std::string ShownName(const std::string& name) { return LoggedWireText(name); }

std::string ShownPath(const std::filesystem::path& webRoot, const std::filesystem::path& path) {
    const std::string root = webRoot.string(), whole = path.string();
    if (!root.empty() && whole.compare(0, root.size(), root) == 0)
        return root + EscapedNames(whole.substr(root.size()));
    return EscapedNames(whole);
}

}  // namespace kuvaro::tools
