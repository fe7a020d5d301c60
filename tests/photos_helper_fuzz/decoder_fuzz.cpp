// Fuzz target for the helper's request decoder. Besides crashes and sanitizer reports it checks what the
// decoder promises: a decoded line is exactly one JSON object, its request survives encoding and decoding
// again, and an undecodable line always comes with a reason that fits into a reply.

#include "photos_helper/protocol/helper_protocol.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using namespace quillmere::photos_helper;

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "decoder fuzz: %s\n", promise);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const DecodedRequest decoded = decode_request_line(line);
    if (!decoded.request) {
        if (decoded.problem.empty()) broken("an undecodable line has no reason");
        return 0;
    }
    if (line.find('\0') != std::string_view::npos) broken("a line with a NUL byte was decoded");
    const auto document = nlohmann::json::parse(repair_utf8(line), nullptr, false);
    if (document.is_discarded() || !document.is_object()) broken("a line that is not one JSON object was decoded");
    const auto again = decode_request(encode_request(*decoded.request));
    if (!again || !(*again == *decoded.request)) broken("a decoded request does not survive encoding");
    return 0;
}
