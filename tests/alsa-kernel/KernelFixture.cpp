/*
 * Implements the kernel tests' helpers: it loads and unloads snd-virmidi through module syscalls
 * and binds or unbinds its card through sysfs, builds SysEx messages, and collects read-callback
 * bytes and setup notifications under a lock that condition-variable waits observe. openPlatform
 * wires Received::readProc and Notifications::proc() into a new AlsaMIDIPlatform client with one
 * input and one output port. sendAndWait then blocks on a promise that the send's completion
 * callback fulfils, and reports the elapsed time between the call and that callback.
 */
#include "KernelFixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>

namespace q7::kernel_test {

void plugVirmidi() {
    // The module's path comes from the environment, so a run outside the prepared guest fails here
    // with a message instead of loading something else.
    const char* path = std::getenv("Q7_VIRMIDI_MODULE");
    ASSERT_NE(path, nullptr) << "Q7_VIRMIDI_MODULE is not set: run this program with run-in-qemu.sh";
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0) << path << ": " << std::strerror(errno);
    // finit_module loads from the open descriptor with no parameters and no flags; errno is saved
    // first because close() may overwrite it.
    const long status = ::syscall(SYS_finit_module, descriptor, "", 0);
    const int error = errno;
    ::close(descriptor);
    ASSERT_EQ(status, 0) << "loading snd-virmidi: " << std::strerror(error);
}

void unplugVirmidi() {
    // Unloads by module name, with an underscore; O_NONBLOCK makes the call fail instead of
    // waiting while the module is still in use.
    ASSERT_EQ(::syscall(SYS_delete_module, "snd_virmidi", O_NONBLOCK), 0)
        << "unloading snd-virmidi: " << std::strerror(errno);
}

bool virmidiPlugged() {
    std::ifstream modules("/proc/modules");
    std::string line;
    while (std::getline(modules, line)) {
        // rfind at position 0 is a prefix test; the trailing space keeps a module whose name
        // merely begins with snd_virmidi from matching.
        if (line.rfind("snd_virmidi ", 0) == 0) {
            return true;
        }
    }
    return false;
}

namespace {

void writeSysfs(const char* path, const char* text) {
    std::ofstream file(path);
    // flush() comes before good(), so a write that the kernel refuses is reported here rather than
    // lost when the file closes.
    file << text;
    file.flush();
    ASSERT_TRUE(file.good()) << "writing " << text << " to " << path;
}

} // namespace

void removeVirmidiCard() { writeSysfs("/sys/bus/platform/drivers/snd_virmidi/unbind", "snd_virmidi.0"); }

void restoreVirmidiCard() { writeSysfs("/sys/bus/platform/drivers/snd_virmidi/bind", "snd_virmidi.0"); }

// Each payload byte is (i * 7 + seed) % 128, below 0x80, so no inner byte looks like a status
// byte; length 5 with seed 0 gives F0 07 0E 15 F7.
Bytes sysEx(std::size_t length, std::uint8_t seed) {
    Bytes message(length);
    for (std::size_t i = 0; i < length; ++i) {
        message[i] = static_cast<std::uint8_t>((i * 7 + seed) % 128);
    }
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

void Received::readProc(const MIDIPacketList* packets, void* readReference, void*) {
    // readReference is the Received pointer given to createInputPort in openPlatform.
    auto* self = static_cast<Received*>(readReference);
    std::unique_lock lock(self->mutex_);
    // While hold() is in effect, this blocks the delivering thread with the lock released until
    // release() clears held_.
    self->changed_.wait(lock, [&] { return !self->held_; });
    // Overflows are counted once per packet list, not per packet.
    if (packets->inputOverflowed) {
        ++self->overflows_;
    }
    for (const MIDIPacket& packet : packets->packets) {
        const ByteSpan bytes = packet.bytes();
        self->bytes_.insert(self->bytes_.end(), bytes.begin(), bytes.end());
    }
    // A list with no packets, such as one that only reports an overflow, leaves the arrival time
    // unchanged.
    if (!packets->packets.empty()) {
        self->lastArrival_ = Clock::now();
    }
    self->changed_.notify_all();
}

bool Received::waitForBytes(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return bytes_.size() >= count; });
}

Bytes Received::bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t Received::overflowCount() const {
    const std::lock_guard lock(mutex_);
    return overflows_;
}

std::optional<Clock::time_point> Received::lastArrival() const {
    const std::lock_guard lock(mutex_);
    return lastArrival_;
}

void Received::hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
}

void Received::release() {
    const std::lock_guard lock(mutex_);
    held_ = false;
    // Wakes a readProc blocked on held_ as well as any waitForBytes.
    changed_.notify_all();
}

MIDINotifyProc Notifications::proc() {
    // The lambda copies the shared pointers, so the callback keeps the mutex, condition and count
    // alive even if this Notifications is destroyed first; only setupChanged notifications are
    // counted.
    return [mutex = mutex_, changed = changed_, count = count_](const MIDINotification& notification) {
        if (notification.kind != MIDINotification::Kind::setupChanged) {
            return;
        }
        const std::lock_guard lock(*mutex);
        ++*count;
        changed->notify_all();
    };
}

std::size_t Notifications::count() const {
    const std::lock_guard lock(*mutex_);
    return *count_;
}

bool Notifications::waitFor(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(*mutex_);
    return changed_->wait_for(lock, timeout, [&] { return *count_ >= n; });
}

namespace {

// Each property read is checked with EXPECT, so one failure is reported while listing continues,
// and a field that could not be read keeps its default.
EndpointListing describe(MIDIPlatform& platform, MIDIEndpointRef ref) {
    EndpointListing listing;
    listing.ref = ref;
    EXPECT_EQ(platform.getIntegerProperty(ref, MIDIIntegerProperty::uniqueID, listing.uniqueID), 0);
    EXPECT_EQ(platform.getStringProperty(ref, MIDIStringProperty::name, listing.name), 0);
    EXPECT_EQ(platform.getStringProperty(ref, MIDIStringProperty::displayName, listing.displayName), 0);
    return listing;
}

} // namespace

// Lists sources in the platform's index order.
std::vector<EndpointListing> listSources(MIDIPlatform& platform) {
    std::vector<EndpointListing> listing;
    const std::size_t count = platform.numberOfSources();
    for (std::size_t i = 0; i < count; ++i) {
        listing.push_back(describe(platform, platform.source(i)));
    }
    return listing;
}

std::vector<EndpointListing> listDestinations(MIDIPlatform& platform) {
    std::vector<EndpointListing> listing;
    const std::size_t count = platform.numberOfDestinations();
    for (std::size_t i = 0; i < count; ++i) {
        listing.push_back(describe(platform, platform.destination(i)));
    }
    return listing;
}

std::optional<EndpointListing> findByName(const std::vector<EndpointListing>& endpoints, const std::string& name) {
    for (const EndpointListing& endpoint : endpoints) {
        if (endpoint.name == name) {
            return endpoint;
        }
    }
    return std::nullopt;
}

// Failures are reported with EXPECT, not ASSERT, so a failed creation returns an OpenPlatform
// whose refs stay 0.
OpenPlatform openPlatform(Received* received, Notifications* notifications) {
    OpenPlatform open;
    open.platform = std::make_unique<AlsaMIDIPlatform>();
    // Without a Notifications, the client is created with an empty notify callback.
    MIDINotifyProc notify = notifications != nullptr ? notifications->proc() : MIDINotifyProc{};
    EXPECT_EQ(open.platform->createClient("Q7 kernel test", std::move(notify), open.client), 0);
    EXPECT_EQ(open.platform->createInputPort(open.client, "Input port", &Received::readProc, received, open.input), 0);
    EXPECT_EQ(open.platform->createOutputPort(open.client, "Output port", open.output), 0);
    return open;
}

SendResult sendAndWait(MIDIPlatform& platform, MIDIEndpointRef destination, Bytes message,
                       std::chrono::milliseconds timeout) {
    // The promise is held by a shared pointer that the completion callback copies, so it outlives
    // this function if the completion comes after a timeout.
    auto done = std::make_shared<std::promise<std::pair<MIDIStatus, Clock::time_point>>>();
    std::future<std::pair<MIDIStatus, Clock::time_point>> completed = done->get_future();
    auto request = std::make_shared<MIDISysExSendRequest>(destination, std::move(message), [done](MIDIStatus status) {
        done->set_value({status, Clock::now()});
    });
    SendResult result;
    result.startedAt = Clock::now();
    // A nonzero status from sendSysEx means no completion will be waited for, and elapsed stays
    // zero.
    result.status = platform.sendSysEx(request);
    if (result.status != 0) {
        return result;
    }
    if (completed.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "the send did not complete within " << timeout.count() << " ms";
        result.status = MIDIPlatformStatus::unknownError;
        return result;
    }
    const auto [status, at] = completed.get();
    result.status = status;
    // The completion time is read inside the callback, so the time this thread takes to wake up is
    // not counted.
    result.elapsed = at - result.startedAt;
    return result;
}

} // namespace q7::kernel_test
