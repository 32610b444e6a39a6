/*
 * Gives every operation the same failure handling around its own apply: both process overloads go
 * through run, which turns a null input or exhausted memory into a logged null result. Other
 * exceptions pass on to the caller.
 */
#include "host/ml/Operation.h"

#include <new>
#include <stdexcept>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"

namespace Kalvenor::ML {

Operation::Operation(std::string name) : m_name(std::move(name)) {}

Operation::~Operation() = default;

std::unique_ptr<SharedImageSet> Operation::process(std::unique_ptr<SharedImageSet> input) {
    // The parameter owns the set, so it outlives apply and is released afterwards, on failure too.
    return run(input.get());
}

std::shared_ptr<SharedImageSet> Operation::process(std::shared_ptr<SharedImageSet> input) {
    return run(input.get());
}

std::unique_ptr<SharedImageSet> Operation::run(SharedImageSet const* input) const {
    if (!input) return fail("No input image set");
    try {
        return apply(*input);
    } catch (std::bad_alloc const&) {
        // Unwinding has already destroyed a partly built output held by apply.
        return fail("Memory allocation failed");
    } catch (std::length_error const&) {  // a size beyond what a container can hold
        return fail("Memory allocation failed");
    }
}

std::unique_ptr<SharedImageSet> Operation::fail(std::string const& message) const {
    KALVENOR_LOG(Log::Error, "ML." + m_name, message);
    return nullptr;
}

std::unique_ptr<SharedImageSet> Operation::emptyLike(SharedImageSet const& input) {
    return input.clone(SharedImageSet::EmptyCopy);
}

}  // namespace Kalvenor::ML
