// Reads arbitrary bytes as an imported file: the first byte picks the kind
// its extension declares, the rest is the file. Its content is recognised
// and, when it agrees, made into an item or, for a file list, into the items
// of its entries (which name no file that exists). No crash; every failure
// is one of the import's own errors.
#include "FuzzInput.hpp"
#include "core/audio/AudioCodecError.hpp"
#include "core/project/Q7ProjectCodecError.hpp"
#include "core/sysex/SysExParseError.hpp"
#include "model/state/AppModel.hpp"
#include "model/state/AppModelError.hpp"

#include <array>
#include <memory>

namespace {

const std::filesystem::path folder = "/nonexistent-q7desk-fuzz/Import";
constexpr std::array declaredKinds{q7::TransferItem::Kind::sysEx, q7::TransferItem::Kind::wav,
                                   q7::TransferItem::Kind::aiff, q7::TransferItem::Kind::project,
                                   q7::TransferItem::Kind::unknown};
constexpr std::array extensions{".syx", ".wav", ".aif", ".q7", ".bin"};

// Runs step and tells whether it refused the file with one of the import's
// own errors. Any other exception escapes, and the fuzzer reports it.
template <typename Step>
bool refusedByImport(Step step) {
    try {
        step();
        return false;
    } catch (const q7::AppModelError&) {
    } catch (const q7::SysExParseError&) {
    } catch (const q7::AudioCodecError&) {
    } catch (const q7::Q7ProjectCodecError&) {
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using q7::fuzz::require;
    using Kind = q7::TransferItem::Kind;
    q7::fuzz::Input input(data, size);
    const std::size_t choice = input.byte() % declaredKinds.size();
    const auto bytes = std::make_shared<const q7::Bytes>(input.bytes(size));
    const std::filesystem::path url = folder / (std::string("file") + extensions[choice]);
    require(q7::AppModel::kind(url) == declaredKinds[choice]);

    Kind kind = Kind::unknown;
    if (refusedByImport([&] { kind = q7::AppModel::contentKind(*bytes, declaredKinds[choice]); })) {
        return 0;
    }
    require(kind != Kind::unknown);
    // A refusal here is the parser's, decoder's or file-list codec's error.
    refusedByImport([&] {
        if (kind == Kind::project) {
            const q7::PreparedImport prepared = q7::AppModel::prepareProject(*bytes, url, 16, 1 << 20);
            require(prepared.items.size() <= 16);
            require(prepared.retainedByteCount() <= 1 << 20);
        } else {
            const q7::TransferItem item = q7::AppModel::makeTransferItem(url, bytes, kind);
            require(item.kind == kind);
            require(item.byteCount == static_cast<std::int64_t>(bytes->size()));
        }
    });
    return 0;
}
