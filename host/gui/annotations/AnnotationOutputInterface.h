#pragma once

#include <memory>
#include <vector>

namespace Kalvenor {

class InteractiveObject;

/// Implemented by algorithms that make annotations besides their data outputs. After a successful
/// run the host takes them with `outputAnnotations` and adds them to its annotation model on the
/// algorithm's first input item.
class AnnotationOutputInterface {
public:
    virtual ~AnnotationOutputInterface();

    /// Hands the annotations of the last run to the caller; the algorithm keeps none of them.
    virtual std::vector<std::unique_ptr<InteractiveObject>> outputAnnotations() = 0;
};

}  // namespace Kalvenor
