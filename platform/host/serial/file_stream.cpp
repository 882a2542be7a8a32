/*
 * Writes the bytes of a serial line to a file through a C stream, and drops them when none is
 * open.
 */
#include "platform/host/serial/file_stream.h"

#include <cerrno>
#include <cstring>

namespace pc::host {

FileStream::FileStream(HostIo& host, const std::string& path, ModemInputs inputs,
                       std::string& error)
    : HostStream(host), path_(path) {
    enterModem(inputs);
    if (path.empty()) return;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) error = std::strerror(errno);
}

FileStream::~FileStream() {
    shutdown();
}

void FileStream::write(uint8_t byte) {
    if (file_) std::fputc(byte, file_);
}

// The cleared pointer makes a second call, as from the destructor, skip the fclose().
void FileStream::shutdown() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    HostStream::shutdown();
}

}  // namespace pc::host
