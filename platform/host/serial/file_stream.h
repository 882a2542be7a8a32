// A serial line whose far end is a file: what the UART sends is appended to it (`comN =
// file:OUT`), and nothing comes back but what is entered from the machine thread (a replay's
// recorded input, platform/host/session.h). No thread: everything happens on the machine
// thread.
#pragma once

#include <cstdio>
#include <string>

#include "platform/host/serial/stream.h"

namespace pc::host {

class FileStream : public HostStream {
  public:
    // Writes into `path` (created or emptied; empty: output goes nowhere). `error` says why
    // the file could not be opened (the output then goes nowhere). The modem inputs start as
    // `inputs`.
    FileStream(HostIo& host, const std::string& path, ModemInputs inputs, std::string& error);
    ~FileStream() override;

    void write(uint8_t byte) override;
    std::string hostName() const override { return path_; }
    void shutdown() override;

  protected:
    void run() override {}

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace pc::host
