// Splits arbitrary bytes as an SDS SysEx file. Whatever the codec accepts must
// be consistent dumps that a sender, rendering them open loop, writes back
// byte for byte; a header that declares a huge sample must cost nothing
// beyond what the input holds.
#include "core/sds/SDSFileTransferCodec.hpp"
#include "core/sds/SDSFileTransferError.hpp"
#include "core/sds/SDSSenderStateMachine.hpp"
#include "core/sysex/SysExFileCodec.hpp"
#include "core/sysex/SysExParseError.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace q7;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

Bytes joined(const SDSFileTransfer& dump) {
    Bytes out;
    for (const auto* list : {&dump.preambleMessages, &dump.packetMessages, &dump.completionMessages}) {
        for (const Bytes& message : *list) {
            out.insert(out.end(), message.begin(), message.end());
        }
    }
    return out;
}

// Feeds start and then every requested timer at once, as a file is rendered.
Bytes rendered(SDSSenderStateMachine& sender) {
    Bytes out;
    std::vector<SDSSenderEvent> events = {SDSSenderEvent::start()};
    for (std::size_t i = 0; i < events.size(); ++i) {
        for (const auto& action : sender.handle(events[i])) {
            if (const auto* send = action.as<SDSSenderAction::Send>()) {
                out.insert(out.end(), send->bytes.begin(), send->bytes.end());
            } else if (const auto* timer = action.as<SDSSenderAction::ScheduleTimeout>()) {
                events.push_back(SDSSenderEvent::timeout(timer->id));
            }
        }
        require(events.size() <= static_cast<std::size_t>(sender.frameCount()));
    }
    return out;
}

void checkDump(const SDSFileTransfer& dump) {
    require(!dump.preambleMessages.empty() && dump.preambleMessages.size() <= 4);
    require(dump.completionMessages.size() <= 2);
    require(dump.packetMessages.size() == dump.packetSampleWordCounts.size());
    require(static_cast<std::uint64_t>(dump.totalSampleWords()) == dump.header.expectedSampleWordCount());
    for (const Bytes& packet : dump.packetMessages) {
        require(packet.size() == 127);
    }
    const SDSSenderConfiguration openLoop(SDSTransferMode::openLoop, 0, std::nullopt, std::nullopt,
                                          std::chrono::nanoseconds{0}, true,
                                          SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero);
    SDSSenderStateMachine sender(dump, openLoop);
    require(sender.totalSampleWords() == dump.totalSampleWords());
    const Bytes bytes = rendered(sender);
    if (dump.completionMessages.empty()) {
        // The sender closes a dump without stored closing messages with its own end of file.
        require(bytes.size() == static_cast<std::size_t>(dump.wireByteCount()) + 6);
        require(std::equal(bytes.begin(), bytes.end() - 6, joined(dump).begin()));
    } else {
        require(bytes == joined(dump));
    }
    require(sender.status() == SDSSenderStatus::completed());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);
    std::optional<std::vector<SDSFileTransfer>> dumps;
    try {
        dumps = SDSFileTransferCodec::transfers(input);
    } catch (const SysExParseError&) {
        return 0;
    } catch (const SDSFileTransferError& error) {
        require(error.messageIndex() >= 0);
        require(error.messageIndex() <= static_cast<std::int64_t>(SysExFileCodec::messages(input).size()));
        return 0;
    }
    if (!dumps) {
        return 0;
    }
    require(!dumps->empty());
    std::int64_t wireBytes = 0;
    for (const SDSFileTransfer& dump : *dumps) {
        checkDump(dump);
        wireBytes += dump.wireByteCount();
    }
    // Every message belongs to a dump: only separators are left over.
    require(wireBytes == SysExFileCodec::parse(input).wireByteCount());
    return 0;
}
