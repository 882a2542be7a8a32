// The cards a machine can have, in the order the key table lists them and the machine is
// built. A new card kind adds its line here and nothing elsewhere.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/host/card.h"
#include "platform/host/console_dump.h"
#include "platform/host/joystick_card.h"
#include "platform/host/monitor_card.h"
#include "platform/host/serial_card.h"
#include "platform/host/speaker_card.h"

namespace pc::host {

const std::vector<const CardKind*>& cardKinds() {
    static const std::vector<const CardKind*> kinds = {
        &serialCardKind,
        &speakerCardKind,
        &gamePortCardKind,
        &displayCardKind,
        &consoleDumpKind,
    };
    return kinds;
}

std::string whyNotWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
        return {};
    }
    if (errno != ENOENT) return std::strerror(errno);
    // A new file: its directory must be there and take it.
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    if (::stat(dir.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

std::string checkWritable(std::string_view key, const std::string& path) {
    const std::string why = whyNotWritable(path);
    if (why.empty()) return {};
    return std::string(key) + ": cannot write " + host::quoted(path) + ": " + why;
}

}  // namespace pc::host
