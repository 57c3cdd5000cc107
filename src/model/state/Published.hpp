#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace q7 {

// The model's published properties, in declaration order.
enum class AppModelProperty {
    items,
    fileSortDirection,
    selection,
    endpoints,
    preferences,
    samplePosition,
    isSending,
    isReceiving,
    isFinishingReceive,
    isImporting,
    importProgress,
    isExporting,
    isConverting,
    receivedByteCount,
    overallProgress,
    transferRateBytesPerSecond,
    estimatedSendTimeRemaining,
    receiveProgressIsDeterminate,
    statusText,
    turboStatus,
    diagnosticCaptureStatus,
    frozenTransferPlan,
    alertMessage,
};

// The observers of the model's published properties: each is told the
// property after every assignment. Main thread only.
class AppModelObservation final {
public:
    using Observer = std::function<void(AppModelProperty)>;

    // Returns a token for removeObserver.
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t token);
    void notify(AppModelProperty property) const;

private:
    std::uint64_t nextToken_ = 1;
    std::map<std::uint64_t, Observer> observers_;
};

// One published property: reading returns the value; every assignment
// stores it, runs the property's own observer with the previous value (if it
// has one) and then notifies the views.
template <typename T>
class Published final {
public:
    using DidSet = std::function<void(const T& previous)>;

    Published(AppModelObservation& observation, AppModelProperty property, T initial = T{})
        : observation_(observation), property_(property), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const noexcept { return value_; }
    const T& operator()() const noexcept { return value_; }

    void set(T value) {
        if (didSet_) {
            T previous = std::exchange(value_, std::move(value));
            didSet_(previous);
        } else {
            value_ = std::move(value);
        }
        observation_.notify(property_);
    }

    // Changes the value in place, then notifies as an assignment does:
    // items.modify([&](auto& items) { items[i].progress = 0.5; }).
    template <typename Change>
    void modify(Change change) {
        if (didSet_) {
            T next = value_;
            change(next);
            set(std::move(next));
            return;
        }
        change(value_);
        observation_.notify(property_);
    }

    void setDidSet(DidSet didSet) { didSet_ = std::move(didSet); }

private:
    AppModelObservation& observation_;
    AppModelProperty property_;
    T value_;
    DidSet didSet_;
};

} // namespace q7
