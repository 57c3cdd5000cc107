// Reads legacy file lists under small limits. Whatever reads must write and
// read back to the same project.
#include "core/project/Q7ProjectCodec.hpp"

#include <cstdlib>

namespace {

const q7::Q7ProjectCodec::Limits limits{.maximumTotalBytes = 1 << 16, .maximumRows = 64, .maximumPathBytes = 256};
const std::filesystem::path projectFile = "/nonexistent-q7desk-fuzz/Projects/list.q7";
constexpr auto format = q7::Q7ProjectFormat::legacyV0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    q7::Q7Project project;
    try {
        project = q7::Q7ProjectCodec::decode(q7::ByteSpan(data, size), format, projectFile, limits);
    } catch (const q7::Q7ProjectCodecError&) {
        return 0;
    }
    // Writing never makes a read list longer, so it must succeed.
    const q7::Bytes written = q7::Q7ProjectCodec::encode(project, format, projectFile, limits);
    if (q7::Q7ProjectCodec::decode(written, format, projectFile, limits) != project) {
        std::abort();
    }
    return 0;
}
