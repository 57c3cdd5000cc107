#pragma once

// The SDS sender driver and the SDS receive session joined by a timed wire,
// each on manual queues of one virtual clock: a transfer runs to its end in
// virtual time without waiting. Test-only.

#include "midi/sds/SDSReceiveSession.hpp"
#include "midi/sds/SDSSenderDriver.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include "support/SDSTestWire.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace q7::test {

// What each side reported.
struct SDSWireOutcome {
    std::optional<SDSSenderDriverResult> sender;
    std::vector<SDSSenderDriverProgress> senderProgress;
    std::chrono::nanoseconds senderDuration{0}; // from the start until the sender's completion
    std::chrono::nanoseconds lastArrival{0};    // from the start until the last byte on either line arrived
    std::vector<SDSReceiveCompletion> completions;
    std::vector<SDSReceiveSessionFailure> failures;
    std::vector<SDSReceivedSampleMetadata> metadata; // as the session lists them at the end
    bool settled = false;                            // every queue ran dry before the deadline
};

// As transfer coordination routes: what reaches the sending side goes to the
// driver, what reaches the receiving side to the session, while each exists.
inline void route(SDSTestWire& wire, const std::shared_ptr<SDSSenderDriver>& driver,
                  const std::shared_ptr<SDSReceiveSession>& session) {
    wire.senderEnd()->setOnReceiveBytes([weak = std::weak_ptr(driver)](const Bytes& message) {
        if (const auto target = weak.lock()) {
            target->receive(message);
        }
    });
    wire.receiverEnd()->setOnReceiveBytes([weak = std::weak_ptr(session)](const Bytes& message) {
        if (const auto target = weak.lock()) {
            target->receive(message);
        }
    });
}

class SDSWireTransfer final {
public:
    // The session holds finished dumps back for 0.05 s and bounds its timers at 5 s.
    SDSWireTransfer(std::int64_t bytesPerSecond, const SDSReceiverConfiguration& receiver,
                    SDSReceiveFormat format = SDSReceiveFormat::wav)
        : wire_(SDSTestWire::create(wireQueue_, bytesPerSecond)),
          driver_(SDSSenderDriver::create(wire_->senderEnd(), main_, false, nullptr, senderWorker_)),
          session_(SDSReceiveSession::create(wire_->receiverEnd(), receiver, format, main_,
                                             std::make_shared<DispatchSDSReceiveSessionScheduler>(sessionTimers_),
                                             SDSReceiveSession::Seconds(5.0), SDSReceiveSession::Seconds(0.05),
                                             sessionState_)) {
        route(*wire_, driver_, session_);
        driver_->setOnProgress([this](const SDSSenderDriverProgress& p) { outcome_.senderProgress.push_back(p); });
        driver_->setOnCompletion([this](const SDSSenderDriverResult& result) {
            outcome_.sender = result;
            outcome_.senderDuration = elapsed();
        });
        session_->setOnCompleted([this](const SDSReceiveCompletion& c) { outcome_.completions.push_back(c); });
        session_->setOnFailure([this](const SDSReceiveSessionFailure& f) { outcome_.failures.push_back(f); });
        session_->setOnProgress([this](const SDSReceiveProgress& p) {
            if (onReceiverProgress) {
                onReceiverProgress(p);
            }
        });
    }

    SDSTestWire& wire() { return *wire_; }
    SDSSenderDriver& driver() { return *driver_; }
    SDSReceiveSession& session() { return *session_; }

    // Called on the callback queue for each packet the session accepted.
    std::function<void(const SDSReceiveProgress&)> onReceiverProgress;

    // Starts the send and runs every queue until all have run dry or limit
    // has passed in virtual time.
    SDSWireOutcome run(SDSSenderStateMachine sender, std::chrono::nanoseconds limit = std::chrono::minutes(10)) {
        start_ = clock_->now();
        driver_->start(std::move(sender));
        const std::array<MainQueue*, 5> queues{senderWorker_.get(), sessionState_.get(), sessionTimers_.get(),
                                               main_.get(), wireQueue_.get()};
        outcome_.settled = runQueuesUntil(*clock_, queues, start_ + limit, [&] {
            return std::all_of(queues.begin(), queues.end(), [](MainQueue* q) { return !q->nextDeadline(); });
        });
        outcome_.lastArrival = std::max(wire_->lineFreeAt(WireDirection::toReceiver),
                                        wire_->lineFreeAt(WireDirection::toSender)) -
                               start_;
        outcome_.metadata = session_->receivedSampleMetadata();
        return outcome_;
    }

private:
    std::chrono::nanoseconds elapsed() const { return clock_->now() - start_; }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<MainQueue> senderWorker_ = std::make_shared<MainQueue>("test.sds.sender", clock_);
    std::shared_ptr<MainQueue> sessionState_ = std::make_shared<MainQueue>("test.sds.receive-session", clock_);
    std::shared_ptr<MainQueue> sessionTimers_ = std::make_shared<MainQueue>("test.sds.receive-session-timers", clock_);
    std::shared_ptr<MainQueue> main_ = std::make_shared<MainQueue>("test.main", clock_);
    std::shared_ptr<MainQueue> wireQueue_ = std::make_shared<MainQueue>("test.wire", clock_);
    std::shared_ptr<SDSTestWire> wire_;
    std::shared_ptr<SDSSenderDriver> driver_;
    std::shared_ptr<SDSReceiveSession> session_;
    MonotonicInstant start_{};
    SDSWireOutcome outcome_;
};

} // namespace q7::test
