#pragma once
// Entry points of the protocol fuzzers. Each checks properties that must hold for any
// input and aborts when one fails, so a libFuzzer run (clang builds) and the corpus replay
// of the normal test run (any compiler) catch the same faults.

#include <cstddef>
#include <cstdint>

namespace kxfuzz {

// STOMP reader: no crash; feeding in two pieces gives the same events as at once; every
// frame read survives encode and read again unchanged.
void stompParser(const std::uint8_t* data, std::size_t size);

// SockJS framing and its JSON strings: no crash; decoded frames and client messages
// re-encode to text that decodes to the same messages; valid UTF-8 survives a JSON string
// round trip.
void sockJsFraming(const std::uint8_t* data, std::size_t size);

} // namespace kxfuzz
