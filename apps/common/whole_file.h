// Saving a program's settings file whole or not at all.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Writes `size` bytes as the file `name`: under a temporary name beside it (".NAME.new"),
// renamed over it only once every byte is out. A save that cannot be made (a full disk, a
// file size limit, a directory without write permission) leaves the file of the last run as
// it was and no temporary file behind. Returns whether the file now holds the bytes.
inline bool SaveWholeFile(const char* name, const void* bytes, std::size_t size) {
    const std::string temp = std::string(".") + name + ".new";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return false;
    bool written = std::fwrite(bytes, 1, size, file) == size;
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (written && std::rename(temp.c_str(), name) == 0) return true;
    std::remove(temp.c_str());
    return false;
}
