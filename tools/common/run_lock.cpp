#include "common/run_lock.h"

namespace kuvaro::tools {

std::string LockBusyText(const std::filesystem::path& file, const LockWait& wait) {
    const std::string other = ReadLockHolder(file);
    return "another run holds " + file.string() + " (" + (other.empty() ? "it has not said who it is yet" : other) +
           "); wait for it to finish" + (wait.budgetMs > 0 ? "" : ", or give --wait SECONDS");
}

}  // namespace kuvaro::tools
