// Reads XML property-list file lists under small limits. Whatever reads and
// can be written must read back to the same project.
#include "core/project/Q7ProjectCodec.hpp"

#include <cstdlib>

namespace {

using q7::Q7ProjectCodecError;

const q7::Q7ProjectCodec::Limits limits{.maximumTotalBytes = 1 << 16, .maximumRows = 64, .maximumPathBytes = 256};
const std::filesystem::path projectFile = "/nonexistent-q7desk-fuzz/Projects/list.q7";
constexpr auto format = q7::Q7ProjectFormat::macOSXMLPropertyListV1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const q7::ByteSpan bytes(data, size);
    q7::Q7Project project;
    try {
        project = q7::Q7ProjectCodec::decode(bytes, format, projectFile, limits);
    } catch (const Q7ProjectCodecError&) {
        return 0;
    }
    q7::Bytes written;
    try {
        written = q7::Q7ProjectCodec::encode(project, format, projectFile, limits);
    } catch (const Q7ProjectCodecError& error) {
        // The writer's layout may be longer than the input, and the parser
        // accepts character references to characters XML does not allow.
        if (error.kind() == Q7ProjectCodecError::Kind::totalByteLimitExceeded ||
            error.kind() == Q7ProjectCodecError::Kind::invalidXMLCharacter) {
            return 0;
        }
        std::abort();
    }
    if (q7::Q7ProjectCodec::decode(written, format, projectFile, limits) != project ||
        q7::Q7ProjectCodec::sniffFormat(written, limits) != format) {
        std::abort();
    }
    return 0;
}
