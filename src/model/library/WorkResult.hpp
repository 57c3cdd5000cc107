#pragma once

#include "model/state/AppModel.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace q7 {

// Posts the result of a job on one of the model's work queues to the main
// queue, where apply runs only under the acceptance rule: the model still
// exists, the operation is still busy and its generation is unchanged. The
// job itself never holds the model, so a model released meanwhile is never
// destroyed on a work queue.
inline void postResultToModel(const std::weak_ptr<AppModel>& weak, const std::shared_ptr<DispatchQueue>& main,
                              AppModel::Operation operation, std::uint64_t generation,
                              std::function<void(AppModel&)> apply) {
    main->async([weak, operation, generation, apply = std::move(apply)] {
        const auto model = weak.lock();
        if (model && model->isBusy(operation) && model->generation(operation) == generation) {
            apply(*model);
        }
    });
}

} // namespace q7
