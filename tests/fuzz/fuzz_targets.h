// The fuzz targets: each takes one input of outside data and runs the code that reads it, on
// a fresh headless machine where one is needed. A target returns normally whatever the input
// holds; a crash, a sanitizer report or an abort() (a run that did not end within its time
// limit, or a result outside what the code promises) is a finding.
//
// The same functions serve the libFuzzer programs (fuzz_main.cpp, built with clang by
// scripts/fuzz) and the regular test that replays every input kept in corpus/<target>/
// (fuzz_replay_test.cpp): an input that once found a fault stays a test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Bytes from the line shown by wiroterm in ANSI mode (the escape sequence reader).
void ansiInput(const uint8_t* data, std::size_t size);
// A "wiroterm.ini" of any content read at start-up, then the status line drawn from it.
void settingsFile(const uint8_t* data, std::size_t size);
// Machine configuration: with a first byte 0, the rest is a configuration file's text; else
// the input is a command line, its arguments separated by NUL bytes.
void machineConfig(const uint8_t* data, std::size_t size);
// A recording of a session (--replay): read, and when it reads, replayed on a headless machine.
void recording(const uint8_t* data, std::size_t size);
// A far end that sends arbitrary bytes to XmReceive: the input is chunks (a length byte,
// then that many bytes), each sent when the receiver has sent a byte of its own, so that
// answers and frames can follow each other as in a real transfer. The first byte picks the
// line speed.
void xmodemReceive(const uint8_t* data, std::size_t size);
// A modem's far end speaking (or seeming to speak) telnet: the input in chunks (a length
// byte, then that many bytes) through the telnet decoder. Its answers must be whole
// negotiations, it must never make more data than came in, and what the modem sends escaped
// must come back as it was.
void telnetStream(const uint8_t* data, std::size_t size);
// A modem phone book file of any content, and its lines as dial strings.
void phoneBook(const uint8_t* data, std::size_t size);

}  // namespace fuzz
